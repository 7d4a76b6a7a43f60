# documents_bench: document text extraction against plain tools doing the same
# work on the same files: PDF text through kesto-pdf-text against pdftotext,
# and DOCX and XLSX against libzip and expat gathering the same text.
pkg_check_modules(BENCH_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BENCH_EXPAT REQUIRED IMPORTED_TARGET expat)
add_executable(documents_bench ${CMAKE_CURRENT_LIST_DIR}/documents_bench.cpp)
target_link_libraries(documents_bench PRIVATE kesto_documents benchmark::benchmark
  PkgConfig::BENCH_LIBZIP PkgConfig::BENCH_EXPAT)
target_compile_definitions(documents_bench PRIVATE
  KESTO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  KESTO_DOCUMENTS_TESTDATA="${CMAKE_SOURCE_DIR}/runtime/documents/testdata")
set_target_properties(documents_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(documents_bench kesto-pdf-text)
