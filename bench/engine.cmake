# engine_bench: time to first piece and time per piece through Manager::Chat
# against a plain libcurl client reading the same llama-server.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_chat_bench.cpp)
target_link_libraries(engine_bench PRIVATE kesto_engine CURL::libcurl)
target_compile_definitions(engine_bench PRIVATE KESTO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(TARGET kesto-tiny-gguf)
  add_dependencies(engine_bench kesto-tiny-gguf)
endif()
