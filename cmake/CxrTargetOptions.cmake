# Compiler and linker settings of the project's own targets, set target by
# target: a project that adds cxr with add_subdirectory or FetchContent
# keeps its own flags, language standard and warnings.
#
#   cxr_target_options(<target>)   every library and program of ours calls it
#   cxr_check_target_options()     at the end of the top-level list file:
#                                  stops the configuration when one was missed
include_guard(GLOBAL)

option(CXR_WERROR "Treat compiler warnings as errors" OFF)
option(CXR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(CXR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)

# C++20 inside (the public headers are C11 and C++), strict warnings, hidden
# symbols unless the public headers mark them CXR_EXPORT, and the
# sanitizers when asked for.
function(cxr_target_options target)
  target_compile_features(${target} PRIVATE cxx_std_20 c_std_11)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    CXR_TARGET_OPTIONS ON)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O2 and above reports -Wrestrict inside libstdc++'s inlined
  # insert of "text" + std::string (GCC bug 105329), about code that
  # cannot overlap: the warning is off for C++ with that compiler.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
  if(CXR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CXR_SANITIZE)
    target_compile_options(${target} PRIVATE ${CXR_SANITIZE_FLAGS} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${CXR_SANITIZE_FLAGS})
  endif()
endfunction()

# Every library and program defined in dir and below must have called
# cxr_target_options; a target without it would miss the warnings, or fail
# to link against sanitized libraries.
function(cxr_check_target_options)
  set(dir ${ARGV0})
  if(NOT dir)
    set(dir ${PROJECT_SOURCE_DIR})
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(done ${target} CXR_TARGET_OPTIONS)
      if(NOT done)
        file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${dir})
        message(FATAL_ERROR
          "Target ${target} (${where}/CMakeLists.txt) lacks the project's compiler "
          "settings: add cxr_target_options(${target}) after it is defined.")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cxr_check_target_options(${subdir})
  endforeach()
endfunction()
