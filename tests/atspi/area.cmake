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
# A day with the desktop's screen reader (Orca): orca-day.py starts Orca, the
# demo school and the program on a desktop of its own (orca_session.py) and
# drives them by the keys, one language a test so they run side by side. 77
# is a missing tool, which fails where TAVRIX_REQUIRE_EVERY_TEST is set.
add_dependencies(${target} tavrix tavrix-demo-tenant)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_PROGRAM=$<TARGET_FILE:tavrix> TAVRIX_DEMO_TENANT=$<TARGET_FILE:tavrix-demo-tenant>)
foreach(language English:en German:de)
  string(REPLACE ":" ";" pair ${language})
  list(GET pair 0 language_name)
  list(GET pair 1 language_code)
  foreach(part Screens:screens Book:book)
    string(REPLACE ":" ";" named ${part})
    list(GET named 0 part_name)
    list(GET named 1 part_code)
    add_test(NAME ${area}.Orca${part_name}${language_name}
             COMMAND /usr/bin/python3 ${area_dir}/orca-day.py ${part_code} ${language_code})
    # The longest tests of the suite start first, beside the others, instead
    # of holding the run's end on a machine of few cores.
    set_tests_properties(${area}.Orca${part_name}${language_name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 COST 10000)
  endforeach()
endforeach()
