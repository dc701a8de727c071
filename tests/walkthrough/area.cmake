# The walkthrough runs the demo school in its own process.
target_link_libraries(${target} PRIVATE tavrix_demoschool)
# Its fixture's host screen needs moc.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
