// Any bytes as a XLSX archive: the extractor gives text or a failure, and stays
// within its limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesto::documents;
  fuzz::checkOfficeArchive(std::string_view(reinterpret_cast<const char*>(data), size),
                           extractXLSX);
  return 0;
}
