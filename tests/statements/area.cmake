# A small program that runs one statement upload and waits to be killed, for
# the test of an upload stopped after the server stored a statement.
add_executable(statement_child ${area_dir}/child/StatementChild.cpp)
target_link_libraries(statement_child PRIVATE tavrix_core)
target_include_directories(statement_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_dependencies(${target} statement_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_STATEMENT_CHILD=$<TARGET_FILE:statement_child>)
