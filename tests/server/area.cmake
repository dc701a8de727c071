# Tests that need a real Secret Service register with
# TAVRIX_SECRET_SERVICE_TEST(Class) and run under with-secret-service.sh.
foreach(source ${area_sources})
  file(STRINGS ${source} wrapped REGEX "^TAVRIX_SECRET_SERVICE_TEST\\([A-Za-z0-9_]+\\)")
  foreach(line ${wrapped})
    string(REGEX REPLACE "^TAVRIX_SECRET_SERVICE_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" test_class "${line}")
    add_test(NAME ${area}.${test_class}
             COMMAND ${area_dir}/with-secret-service.sh $<TARGET_FILE:${target}> ${test_class})
    set_tests_properties(${area}.${test_class} PROPERTIES TIMEOUT 120)
  endforeach()
endforeach()
