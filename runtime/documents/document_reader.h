// Taking the text out of a stored document, for the attachment check and for
// every prompt that includes the document.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/spawner.h"
#include "common/result.h"
#include "documents/document_kind.h"
#include "documents/document_text.h"

namespace kesto::documents {

// How far the PDF helper may go. The library runs in that child process, so
// a crash, a hang or an exhausted limit there is a failed document rather
// than a failed runtime.
struct PdfLimits {
  size_t maxTextBytes = 131072;                // text taken from the document
  std::chrono::milliseconds timeLimit{30000};  // wall time before it is killed
  uint64_t memoryBytes = uint64_t{1} << 30;    // its address space
  unsigned cpuSeconds = 20;                    // its processor time
};

// Holds no state of its own beyond its settings; any number of calls may
// run at once.
class DocumentReader {
 public:
  // `pdfHelper` is the path of kesto-pdf-text; every PDF child process is
  // started through `spawner`.
  DocumentReader(base::Spawner& spawner, std::string pdfHelper, const PdfLimits& limits = {});

  // The text of the document stored at `path`, trimmed and cut to
  // kDocumentMaxBytes with its note. `name` alone decides the kind. Fails
  // with "暂不支持该文件格式", "解析文件失败: " and the reason, or
  // "没有提取到可读文字；扫描版 PDF 请转换为图片后上传". A stop ends the
  // reading and fails with the cancellation, unwrapped.
  common::Result<std::string> extractDocument(const std::string& path, std::string_view name,
                                              std::stop_token stop = {}) const;

  // The first maxTextBytes bytes of a PDF's text, invalid UTF-8 replaced;
  // fails with the library's reason, or "PDF 内容无效: " and what ended the
  // helper. A stop ends the helper at once and fails with the cancellation.
  common::Result<std::string> extractPDF(const std::string& path, std::stop_token stop = {}) const;

 private:
  base::Spawner& spawner_;
  std::string pdfHelper_;
  PdfLimits limits_;
};

// kesto-pdf-text in the folder of the running executable, where the build
// and the package place it beside kesto-runtime.
common::Result<std::string> pdfHelperBesideExecutable();

}  // namespace kesto::documents
