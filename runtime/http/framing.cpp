/*
 * Splits each Transfer-Encoding value at its commas into codings, trimmed of blanks and tabs, then
 * judges from those codings, the HTTP version and Content-Length whether the body's end is
 * certain.
 */
#include "http/framing.h"

#include "common/utf8.h"

namespace kesto::http {
namespace {

// Optional white space around list elements: blanks and tabs only.
std::string_view trimOWS(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

int framingRefusal(const RequestFraming& framing) {
  if (framing.transferEncodings.empty()) return 0;
  if (framing.http10 || framing.hasContentLength) return 400;
  std::vector<std::string_view> codings;
  for (std::string_view value : framing.transferEncodings) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view coding = trimOWS(value.substr(0, comma));
      // A list may hold empty elements; they name no coding.
      if (!coding.empty()) codings.push_back(coding);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  // No coding at all, or a last coding other than chunked, gives 400: "chunked, gzip" is refused
  // here.
  if (codings.empty() || !common::equalFoldASCII(codings.back(), "chunked")) return 400;
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (common::equalFoldASCII(codings[i], "chunked")) return 400;
  }
  // A lone chunked is accepted; "gzip, chunked" reaches here with two codings and gets 501.
  return codings.size() == 1 ? 0 : 501;
}

}  // namespace kesto::http
