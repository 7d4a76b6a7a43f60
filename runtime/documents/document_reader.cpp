/*
 * Turns a stored attachment into prompt text by the kind its name gives. Plain text is read and
 * its invalid UTF-8 runs replaced, PDF goes through extractPDF and its child process, and office
 * files are read from their zip archive. Every path then meets the same ending: a stop wins over
 * any result, other failures get the parse-failure prefix, and the text is cut or trimmed and
 * capped.
 */
#include "documents/document_reader.h"

#include <utility>

#include "common/files.h"
#include "common/utf8.h"
#include "documents/office_text.h"
#include "documents/zip_archive.h"

namespace kesto::documents {
namespace {

using common::Result;

// Opens the archive once and shares one byte budget, tied to the stop token, across the whole
// extraction; any kind other than DOCX or PPTX takes the XLSX path.
Result<ExtractedText> extractOffice(const std::string& path, DocumentKind kind,
                                    std::stop_token stop) {
  Result<ZipArchive> archive = ZipArchive::open(path);
  if (!archive.ok()) return archive.error();
  ReadBudget budget(kDocumentReadBytes, std::move(stop));
  switch (kind) {
    case DocumentKind::kDOCX:
      return extractDOCX(*archive, budget);
    case DocumentKind::kPPTX:
      return extractPPTX(*archive, budget);
    default:
      return extractXLSX(*archive, budget);
  }
}

}  // namespace

DocumentReader::DocumentReader(base::Spawner& spawner, std::string pdfHelper,
                               const PdfLimits& limits)
    : spawner_(spawner), pdfHelper_(std::move(pdfHelper)), limits_(limits) {}

Result<std::string> DocumentReader::extractDocument(const std::string& path, std::string_view name,
                                                    std::stop_token stop) const {
  const DocumentKind kind = documentKind(name);
  // Starts as the unsupported-format failure so kNone can return it as it stands; every other case
  // replaces it.
  Result<ExtractedText> extracted = common::InvalidArgument(std::string(kUnsupportedFormat));
  switch (kind) {
    case DocumentKind::kNone:
      return extracted.error();
    case DocumentKind::kPlainText: {
      Result<std::string> data = common::readFile(path);
      if (data.ok()) {
        extracted = ExtractedText{replaceInvalidRuns(*data), false};
      } else {
        extracted = data.error();
      }
      break;
    }
    case DocumentKind::kPDF: {
      Result<std::string> text = extractPDF(path, stop);
      if (text.ok()) {
        extracted = ExtractedText{std::move(text).value(), false};
      } else {
        extracted = text.error();
      }
      break;
    }
    case DocumentKind::kDOCX:
    case DocumentKind::kPPTX:
    case DocumentKind::kXLSX:
      extracted = extractOffice(path, kind, stop);
      break;
  }
  // A stopped answer needs no text, and its failure names no document.
  if (stop.stop_requested()) return common::Cancelled();
  // Every failure other than a stop gets the prefix, including a plain read failure such as a
  // missing file.
  if (!extracted.ok()) return extracted.error().wrap("解析文件失败: ");
  // The kept text starts at its first character other than white space and
  // is known to go on: it is cut as the whole text would be.
  if (extracted->cut) return cutDocument(extracted->text);
  const std::string_view trimmed = common::trimSpace(extracted->text);
  // A result that is empty or only white space fails here instead of giving an empty document.
  if (trimmed.empty()) {
    return common::InvalidArgument("没有提取到可读文字；扫描版 PDF 请转换为图片后上传");
  }
  return truncateDocument(trimmed);
}

}  // namespace kesto::documents
