/*
 * Maps file names to attachment kinds, checks kinds against the two supported tables, gives each
 * kind its media type and lists the picker's filter extensions; every lookup is an exact,
 * case-sensitive linear scan.
 */
#include "src/attachment_kinds.h"

#include <algorithm>

#include "common/utf8.h"

namespace kesto::desktop {

std::string kindForFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name whose only dot is its first character (".env") has no extension.
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = name.substr(dot + 1);
    if (common::isValidUTF8(extension)) return common::asciiLower(extension);
  }
  // A valid name reaches here only when it has no dot or only a leading one, since text after an
  // ASCII dot in valid UTF-8 is itself valid; "x.\xff" fails here and yields "".
  if (!common::isValidUTF8(name)) return "";
  const size_t first = name.find_first_not_of('.');
  // ".env" becomes "env" and "Dockerfile" becomes "dockerfile"; a name made only of dots, such as
  // ".", yields "".
  return first == std::string_view::npos ? "" : common::asciiLower(name.substr(first));
}

bool isSupportedKind(std::string_view kind) {
  const auto in = [kind](const auto& table) {
    return std::find(table.begin(), table.end(), kind) != table.end();
  };
  return in(SUPPORTED_TEXT_DOC_KINDS) || in(SUPPORTED_IMAGE_KINDS);
}

std::string_view media_type_for_kind(std::string_view kind) {
  struct Entry {
    std::string_view kind;
    std::string_view mediaType;
  };
  static constexpr Entry kTable[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"pdf", "application/pdf"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"json", "application/json"},
      {"jsonl", "application/json"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"xml", "application/xml"},
  };
  for (const Entry& e : kTable) {
    if (e.kind == kind) return e.mediaType;
  }
  // Unlisted kinds fall back to plain text, including upper-case ones such as "PNG" and the empty
  // kind.
  return "text/plain";
}

std::vector<std::string> pickerFilterExtensions() {
  std::vector<std::string> out(SUPPORTED_TEXT_DOC_KINDS.begin(), SUPPORTED_TEXT_DOC_KINDS.end());
  out.insert(out.end(), SUPPORTED_IMAGE_KINDS.begin(), SUPPORTED_IMAGE_KINDS.end());
  return out;
}

}  // namespace kesto::desktop
