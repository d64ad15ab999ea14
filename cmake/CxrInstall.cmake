# Installs the library for other projects: the public headers, libcxr
# (static or shared, as built), the CMake package (find_package(cxr) gives
# cxr::cxr) and the pkg-config file cxr.pc, all under GNUInstallDirs' folders.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(CXR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cxr)
set(CXR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY include/cxr DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS cxr EXPORT cxrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT cxrTargets NAMESPACE cxr:: DESTINATION ${CXR_CMAKE_DIR})
configure_package_config_file(cmake/cxrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cxrConfig.cmake INSTALL_DESTINATION ${CXR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cxrConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cxrConfig.cmake ${PROJECT_BINARY_DIR}/cxrConfigVersion.cmake
        DESTINATION ${CXR_CMAKE_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/cxr.pc DESTINATION ${CXR_PKGCONFIG_DIR})
