add_executable(chats_bench ${CMAKE_CURRENT_SOURCE_DIR}/chats_bench.cpp)
target_link_libraries(chats_bench PRIVATE kesto_chats benchmark::benchmark benchmark::benchmark_main)
set_target_properties(chats_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
