# The site's tests: its library, the HTML validator and the browser they
# run, and the folder where they leave screenshots for people to look at.
find_program(CXR_TIDY tidy)
find_program(CXR_CHROMIUM chromium)
if(NOT CXR_TIDY)
  set(CXR_TIDY tidy)
endif()
if(NOT CXR_CHROMIUM)
  set(CXR_CHROMIUM chromium)
endif()
file(GLOB CXR_SITE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src ${CXR_SITE_TESTS})
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE cxr_site)
  target_compile_definitions(${name} PRIVATE
    CXR_TIDY="${CXR_TIDY}" CXR_CHROMIUM="${CXR_CHROMIUM}"
    CXR_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/site")
endforeach()
