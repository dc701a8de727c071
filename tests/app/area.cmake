# A program that stops in the middle of a settings write or an unpacking,
# for the tests of a second start sweeping the same data folder meanwhile.
add_executable(work_child ${area_dir}/child/WorkChild.cpp)
target_link_libraries(work_child PRIVATE tavrix_core)
target_include_directories(work_child PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(${target} work_child)
list(APPEND TAVRIX_TEST_PROGRAMS TAVRIX_WORK_CHILD=$<TARGET_FILE:work_child>)
