# The reader tests share the web screens' fixture (its host screen needs moc).
target_sources(tst_reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
# The program with a book open in the reader window, for the test that kills it.
add_executable(reader_child ${area_dir}/child/ReaderChild.cpp ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
target_link_libraries(reader_child PRIVATE tavrix_testsupport)
add_dependencies(${target} reader_child)
set_property(SOURCE ${area_dir}/ReaderKilledTest.cpp APPEND PROPERTY COMPILE_DEFINITIONS TAVRIX_READER_CHILD="$<TARGET_FILE:reader_child>")
# Tests that click with a real mouse on a real display register with
# TAVRIX_XVFB_TEST(Class) and run under a virtual X display.
foreach(source ${area_sources})
  file(STRINGS ${source} wrapped REGEX "^TAVRIX_XVFB_TEST\\([A-Za-z0-9_]+\\)")
  foreach(line ${wrapped})
    string(REGEX REPLACE "^TAVRIX_XVFB_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" test_class "${line}")
    add_test(NAME ${area}.${test_class}
             COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${target}> ${test_class})
    set_tests_properties(${area}.${test_class} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  endforeach()
endforeach()
