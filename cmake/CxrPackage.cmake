# Debian packages of what the install puts in place, one per install
# component (cmake/CxrInstall.cmake):
#   libcxr1     the shared library (soname libcxr.so.1), its shlibs file
#               and the ldconfig trigger
#   libcxr-dev  headers, the .so link, static library, CMake package, cxr.pc
#   cxr-tools   the programs, their manual pages, share/cxr/, the collector's
#               configuration, systemd units and system user
#   cmake -S . -B build/deb -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON
#   cmake --build build/deb && (cd build/deb && cpack -G DEB)
# The library's and the programs' other dependencies come from
# dpkg-shlibdeps.
include_guard(GLOBAL)

set(CXR_DEB_LIBRARY libcxr${PROJECT_VERSION_MAJOR})
set(CXR_DEB_PACKAGES library ${CXR_DEB_LIBRARY} development libcxr-dev)
if(CXR_BUILD_TOOLS)
  list(APPEND CXR_DEB_PACKAGES tools cxr-tools)
endif()

# Each package's copyright and changelog, as Debian policy wants them.
set(CXR_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${CXR_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${CXR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${CXR_DEB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(cxr_package_docs ALL DEPENDS ${CXR_DEB_CHANGELOG})
set(components)
while(CXR_DEB_PACKAGES)
  list(POP_FRONT CXR_DEB_PACKAGES component package)
  list(APPEND components ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES cmake/debian/copyright ${CXR_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # Maintainer scripts and control files: cmake/debian/<package>.<file>.
  set(extra)
  foreach(file postinst triggers conffiles)
    if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.${file})
      configure_file(cmake/debian/${package}.${file} ${PROJECT_BINARY_DIR}/debian/${package}/${file} COPYONLY)
      list(APPEND extra ${PROJECT_BINARY_DIR}/debian/${package}/${file})
    endif()
  endforeach()
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA ${extra})
endwhile()
# CPack writes maintainer scripts that call ldconfig for a package with a
# shared library unless it is given scripts of its own; the library's
# package has none and takes libc's trigger instead. Names of scripts that
# do not exist make CPack write none.
list(APPEND CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
     ${PROJECT_BINARY_DIR}/debian/${CXR_DEB_LIBRARY}/none/postinst
     ${PROJECT_BINARY_DIR}/debian/${CXR_DEB_LIBRARY}/none/postrm)

set(CPACK_PACKAGE_NAME cxr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CXR_DEB_MAINTAINER "cxr developers <cxr-dev@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${CXR_DEB_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package that holds a shared library: libcxr1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CXR_DEB_SAME_LIBRARY "${CXR_DEB_LIBRARY} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "crash-report toolkit: shared library
libcxr decodes, encodes, builds and reports the compact binary crash
records that clients write into crash logs, computes their stack
signatures, folds duplicate crashes, and symbolizes stack addresses
through linker map files. This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CXR_DEB_SAME_LIBRARY}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "crash-report toolkit: development files
libcxr decodes, encodes, builds and reports the compact binary crash
records that clients write into crash logs. This package holds the C and
C++ headers, the static library, the CMake package (find_package(cxr))
and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${CXR_DEB_SAME_LIBRARY}, adduser")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "crash-report toolkit: programs and collector
Reads the crash logs that clients write, one compact binary crash record
per frame. cxrsplit files every new frame of a crash log into a
per-signature crash log under a crash directory; cxrindex keeps an index
of them in SQLite or PostgreSQL and cxrtop ranks the top crashers as a
table, JSON, CSV or a static web site, with each row's triage state
that cxrtriage keeps (resolved in a version, ignored, regressed) and a
release gate; cxrusage keeps beside them how much each version was
played; cxrdump prints crash records as text reports or JSON Lines.
cxrcollect, run by a systemd timer as the system user cxr, splits and
indexes the crash logs of its configuration.")
include(CPack)
