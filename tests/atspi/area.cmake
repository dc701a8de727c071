# The screen-reader tests share the web screens' fixture (its host screen needs moc).
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
# Classes that listen through AT-SPI register with TAVRIX_ATSPI_TEST(Class)
# and run under with-accessibility-bus.sh: a display, a D-Bus session and
# its accessibility bus of their own.
foreach(source ${area_sources})
  file(STRINGS ${source} wrapped REGEX "^TAVRIX_ATSPI_TEST\\([A-Za-z0-9_]+\\)")
  foreach(line ${wrapped})
    string(REGEX REPLACE "^TAVRIX_ATSPI_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" test_class "${line}")
    add_test(NAME ${area}.${test_class}
             COMMAND ${area_dir}/with-accessibility-bus.sh $<TARGET_FILE:${target}> ${test_class})
    set_tests_properties(${area}.${test_class} PROPERTIES TIMEOUT 300)
  endforeach()
endforeach()
