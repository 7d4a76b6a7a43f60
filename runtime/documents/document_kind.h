// Which attachment names are documents, and how their text is taken.
#pragma once

#include <string_view>

namespace kesto::documents {

// The refusal of a name that is no document kind (nor an image), answered as
// it stands.
inline constexpr std::string_view kUnsupportedFormat = "暂不支持该文件格式";

enum class DocumentKind { kNone, kPlainText, kPDF, kDOCX, kPPTX, kXLSX };

// Decided by the name alone: the last extension, or for Dockerfile and
// Makefile the whole base name, in any case.
DocumentKind documentKind(std::string_view name);

bool isSupportedDocument(std::string_view name);

}  // namespace kesto::documents
