// Any bytes as the XML parts of documents: the main part of a DOCX, a slide,
// and both the shared strings and a sheet of a workbook. Wrapping the bytes
// in an archive here lets the mutations reach the XML directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/fuzz/fuzz_support.h"
#include "documents/office_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesto::documents;
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const std::string sharedStrings = "<sst><si><t>shared</t></si><si><t> </t></si></sst>";
  const std::string zip = fuzz::makeZip({{"word/document.xml", xml},
                                         {"ppt/slides/slide1.xml", xml},
                                         {"xl/sharedStrings.xml", sharedStrings},
                                         {"xl/worksheets/sheet1.xml", xml},
                                         {"xl/worksheets/sheet2.xml", sharedStrings}});
  common::Result<ZipArchive> archive = ZipArchive::openBytes(zip);
  if (!archive.ok()) __builtin_trap();
  for (auto extract : {extractDOCX, extractPPTX, extractXLSX}) {
    ReadBudget budget;
    common::Result<ExtractedText> text = extract(*archive, budget);
    if (text.ok()) fuzz::checkText(text->text);
  }
  // The same bytes as shared strings, read by a sheet that uses them.
  const std::string zip2 = fuzz::makeZip(
      {{"xl/sharedStrings.xml", xml},
       {"xl/worksheets/sheet1.xml",
        "<worksheet><row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row></worksheet>"}});
  common::Result<ZipArchive> archive2 = ZipArchive::openBytes(zip2);
  if (!archive2.ok()) __builtin_trap();
  ReadBudget budget;
  common::Result<ExtractedText> text = extractXLSX(*archive2, budget);
  if (text.ok()) fuzz::checkText(text->text);
  return 0;
}
