# Model downloads on loopback against nginx: throughput next to curl, CPU per
# GiB, and under a per-connection rate limit the gain of four ranges over one
# stream, ours next to curl's, with their ratio.
add_executable(models_bench ${CMAKE_CURRENT_SOURCE_DIR}/models_download_bench.cpp)
target_link_libraries(models_bench PRIVATE kesto_models kesto_models_testing)
set_target_properties(models_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
