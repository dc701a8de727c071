# A small program that starts a download and waits to be killed, for the test
# of a download resumed after the program stopped.
add_executable(download_child ${area_dir}/child/DownloadChild.cpp)
target_link_libraries(download_child PRIVATE tavrix_core)
add_dependencies(${target} download_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_DOWNLOAD_CHILD=$<TARGET_FILE:download_child>)
