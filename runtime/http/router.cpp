/*
 * Matches a request path against registered patterns segment by segment: the raw path is split on
 * "/", each segment is percent-decoded, and every route with as many segments is compared, with
 * "{name}" segments binding values. The first route matching both path and method runs; otherwise
 * a plain-text 404, 400 or 405 answer is written.
 */
#include "http/router.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/utf8.h"

namespace kesto::http {
namespace {

// Each "/" ends a segment, so "/a/b/" yields "a", "b" and an empty last segment, and "/" alone
// yields one empty segment; patterns are split the same way.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  // The leading "/" starts the first segment.
  size_t start = 1;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Needs at least one character between the braces: "{}" is a literal segment.
bool isWildcard(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // A "%" needs two more characters: in "a%4", i=1 and i+2=3 equals the size, so decoding fails.
    if (i + 2 >= in.size()) return false;
    const int hi = common::hexDigitValue(in[i + 1]);
    const int lo = common::hexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

void writePlainError(ResponseWriter& writer, int status, std::string_view text) {
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.header().set("X-Content-Type-Options", "nosniff");
  writer.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)writer.write(body);
}

void Router::handle(std::string method, const std::string& pattern, Route route) {
  entries_.push_back({std::move(method), splitPath(pattern), std::move(route)});
}

void Router::serve(Request& request, ResponseWriter& writer) const {
  const std::string& raw = request.rawPath();
  if (raw.empty() || raw.front() != '/') {
    writePlainError(writer, 404, "404 page not found");
    return;
  }
  // Split before decoding, so an encoded "/" stays inside its segment.
  std::vector<std::string> segments = splitPath(raw);
  for (std::string& segment : segments) {
    std::string decoded;
    if (!percentDecode(segment, decoded)) {
      writePlainError(writer, 400, "400 Bad Request");
      return;
    }
    segment = std::move(decoded);
  }

  std::set<std::string> allowed;
  const std::string& method = request.method();
  for (const Entry& entry : entries_) {
    // Only routes with the same segment count can match, so a trailing "/" makes a different path.
    if (entry.segments.size() != segments.size()) continue;
    std::map<std::string, std::string, std::less<>> values;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      const std::string& want = entry.segments[i];
      if (isWildcard(want)) {
        // A wildcard needs a non-empty segment.
        match = !segments[i].empty();
        values[want.substr(1, want.size() - 2)] = segments[i];
      } else {
        match = want == segments[i];
      }
    }
    if (!match) continue;
    // A GET route also answers HEAD; the first entry in registration order that matches both path
    // and method wins.
    if (entry.method == method || (entry.method == "GET" && method == "HEAD")) {
      request.setPathValues(std::move(values));
      entry.route(request, writer);
      return;
    }
    // A path match with the wrong method records what is allowed, so the answer becomes 405 rather
    // than 404.
    allowed.insert(entry.method);
    if (entry.method == "GET") allowed.insert("HEAD");
  }
  if (allowed.empty()) {
    writePlainError(writer, 404, "404 page not found");
    return;
  }
  std::string allow;
  // std::set keeps the methods sorted and unique, so a GET route alone gives "GET, HEAD".
  for (const std::string& m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  writer.header().set("Allow", allow);
  writePlainError(writer, 405, "Method Not Allowed");
}

}  // namespace kesto::http
