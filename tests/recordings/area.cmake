# A small program that runs one recordings sync and ends when the reader
# window would be told, for the tests of a sync whose program was killed.
add_executable(recordings_sync_child ${area_dir}/child/SyncChild.cpp)
target_link_libraries(recordings_sync_child PRIVATE tavrix_core)
target_include_directories(recordings_sync_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_dependencies(${target} recordings_sync_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_SYNC_CHILD=$<TARGET_FILE:recordings_sync_child>)
