# Installs the library for other projects: the public headers, libcxr
# (static or shared, as built), the CMake package (find_package(cxr) gives
# cxr::cxr) and the pkg-config file cxr.pc, all under GNUInstallDirs' folders.
# Install components, one Debian package each (cmake/CxrPackage.cmake):
# "library", the shared library alone; "development", what a build against
# it needs. Everything else falls in the default component "tools".
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(CXR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cxr)
set(CXR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY include/cxr DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS cxr EXPORT cxrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Beside a shared libcxr, the static libcxr.a of the same objects, for
# pkg-config --static; the CMake package names the shared one.
if(BUILD_SHARED_LIBS)
  add_library(cxr_static STATIC $<TARGET_OBJECTS:cxr_objects>)
  set_target_properties(cxr_static PROPERTIES OUTPUT_NAME cxr LINKER_LANGUAGE CXX)
  cxr_target_options(cxr_static)
  install(TARGETS cxr_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
install(EXPORT cxrTargets NAMESPACE cxr:: DESTINATION ${CXR_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/cxrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cxrConfig.cmake INSTALL_DESTINATION ${CXR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cxrConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cxrConfig.cmake ${PROJECT_BINARY_DIR}/cxrConfigVersion.cmake
        DESTINATION ${CXR_CMAKE_DIR} COMPONENT development)

# cxr.pc finds the prefix from its own place (${pcfiledir}), so the
# installed tree can be moved; a folder given as an absolute path is kept.
function(cxr_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CXR_PKGCONFIG_DIR}")
  set(CXR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH CXR_PC_UP /root/${CXR_PKGCONFIG_DIR} /root)
  string(REGEX REPLACE "/$" "" CXR_PC_UP "${CXR_PC_UP}")
  set(CXR_PC_PREFIX "\${pcfiledir}/${CXR_PC_UP}")
endif()
cxr_pc_dir(CXR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
cxr_pc_dir(CXR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/cxr.pc.in ${PROJECT_BINARY_DIR}/cxr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cxr.pc DESTINATION ${CXR_PKGCONFIG_DIR} COMPONENT development)
