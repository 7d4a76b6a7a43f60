add_executable(prompt_bench prompt_bench.cpp)
target_link_libraries(prompt_bench PRIVATE kesto_server benchmark::benchmark benchmark::benchmark_main)
set_target_properties(prompt_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(prompt_bench kesto-pdf-text)
