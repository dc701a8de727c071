# The hostile-server rows wait out their (scaled) deadlines: three processes
# side by side, each with every third step.
foreach(part 0 1 2)
  add_test(NAME ${area}.HostileServerTest.${part} COMMAND ${target} HostileServerTest)
  set_tests_properties(${area}.HostileServerTest.${part} PROPERTIES TIMEOUT 300
    ENVIRONMENT "TAVRIX_TEST_PART=${part};TAVRIX_TEST_PARTS=3")
endforeach()
