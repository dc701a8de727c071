# A program that runs the start-up routine and then crashes, for the crash
# report tests.
add_executable(startup_child ${area_dir}/child/StartupChild.cpp)
target_link_libraries(startup_child PRIVATE tavrix_testsupport)
add_dependencies(${target} startup_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_STARTUP_CHILD=$<TARGET_FILE:startup_child>)

# The real program, started twice by the second-start test.
add_dependencies(${target} tavrix)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_PROGRAM=$<TARGET_FILE:tavrix>)

# A shared library without the network library's functions, put in its
# place (under its file name) by the tests of a start on a broken machine.
add_library(not_curl SHARED ${area_dir}/child/NotCurl.cpp)
add_dependencies(${target} not_curl)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_NOT_CURL=$<TARGET_FILE:not_curl>)

# A request and its alert on a machine without a usable network library.
add_executable(no_network_library_child ${area_dir}/child/NoNetworkLibraryChild.cpp)
target_link_libraries(no_network_library_child PRIVATE tavrix_testsupport)
add_dependencies(${target} no_network_library_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_NO_NETWORK_LIBRARY_CHILD=$<TARGET_FILE:no_network_library_child>)
