# The site's tests (listed in tests/CMakeLists.txt): its library, the HTML
# validator and the browser they run, and the folder where they leave
# screenshots for people to look at.
find_program(CXR_TIDY tidy)
find_program(CXR_CHROMIUM chromium)
if(NOT CXR_TIDY)
  set(CXR_TIDY tidy)
endif()
if(NOT CXR_CHROMIUM)
  set(CXR_CHROMIUM chromium)
endif()
foreach(name html_escape_test number_format_test svg_chart_test site_pages_test site_writer_test
             site_browser_test cxrtop_html_test cxrtop_window_test)
  target_link_libraries(${name} PRIVATE cxr_site)
  target_compile_definitions(${name} PRIVATE
    CXR_TIDY="${CXR_TIDY}" CXR_CHROMIUM="${CXR_CHROMIUM}"
    CXR_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output/site")
endforeach()
# The browser's test of a whole site builds a crash tree of the sample
# crashes and runs the programs on it.
target_link_libraries(site_browser_test PRIVATE cxr_examples)
# The README's pictures of the site were made from the site's sources as
# they are (scripts/screenshot.sh keeps their checksums beside them).
add_test(NAME site_screenshot_current_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/site/screenshot_sources.sh --check)
