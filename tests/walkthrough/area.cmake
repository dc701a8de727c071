# The walkthrough runs the demo school in its own process.
target_link_libraries(${target} PRIVATE tavrix_demoschool)
# Its fixture's host screen needs moc.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
# Two days, each with the program's start and the reader's web view.
set_tests_properties(walkthrough.WalkthroughTest PROPERTIES TIMEOUT 600)
# The demo tenant program, started twice by its start test.
add_dependencies(${target} tavrix-demo-tenant)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_DEMO_TENANT=$<TARGET_FILE:tavrix-demo-tenant>)
# The shared-files walkthrough waits for a sync as well.
set_tests_properties(walkthrough.SharedFilesAndResumeTest PROPERTIES TIMEOUT 600)
