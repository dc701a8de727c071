# The reader tests share the web screens' fixture (its host screen needs moc).
target_sources(tst_reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
# The program with a book open in the reader window, for the test that kills it.
add_executable(reader_child ${area_dir}/child/ReaderChild.cpp ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
target_link_libraries(reader_child PRIVATE tavrix_testsupport)
add_dependencies(${target} reader_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_READER_CHILD=$<TARGET_FILE:reader_child>)
