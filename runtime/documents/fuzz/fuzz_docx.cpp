// Any bytes as a DOCX archive: the extractor gives text or a failure, and stays
// within its limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/fuzz/fuzz_support.h"
#include "documents/office_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesto::documents;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kesto::base::Result<ZipArchive> archive = ZipArchive::openBytes(bytes);
  if (!archive.ok()) return 0;
  ReadBudget budget;
  kesto::base::Result<ExtractedText> text = extractDOCX(*archive, budget);
  if (text.ok()) fuzz::checkText(text->text);
  return 0;
}
