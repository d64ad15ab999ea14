# Debian package of what the install puts in place (programs, library,
# headers, manual pages):
#   cmake -S . -B build/deb -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON
#   cmake --build build/deb && (cd build/deb && cpack -G DEB)
# The dependencies come from dpkg-shlibdeps; a shared libcxr gets a shlibs
# file and the ldconfig trigger.
include_guard(GLOBAL)

# The package's copyright and changelog, as Debian policy wants them.
set(CXR_DEB_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/cxr)
set(CXR_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${CXR_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${CXR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${CXR_DEB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(cxr_package_docs ALL DEPENDS ${CXR_DEB_CHANGELOG})
install(FILES cmake/debian/copyright ${CXR_DEB_CHANGELOG} DESTINATION ${CXR_DEB_DOCDIR})

set(CPACK_PACKAGE_NAME cxr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CXR_DEB_MAINTAINER "cxr developers <cxr-dev@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${CXR_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "crash-report toolkit: crash log splitter, dump tool and library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Reads the crash logs that clients write, one compact binary crash record
per frame. cxrsplit files every new frame of a crash log into a
per-signature crash log under a crash directory; cxrdump prints crash
records as text reports or JSON Lines, symbolized through linker map
files. libcxr decodes, encodes, builds and reports crash records in C and
C++; the package holds the library, its headers, CMake package and
pkg-config file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is updated through libc's trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
