// Method-and-path routing. A pattern's "{name}" matches one path segment,
// which the handler reads percent-decoded; GET routes also answer HEAD.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/request.h"

namespace kesto::http {

class Router {
 public:
  using Route = std::function<void(Request&, ResponseWriter&)>;

  // `pattern` is "/v1/chats/{id}"; `method` is exact ("GET", "POST", ...).
  void handle(std::string method, const std::string& pattern, Route route);

  // Routes the request, or answers 404, 405 (with Allow) or 400 for a path
  // that is not validly percent-encoded.
  void serve(Request& request, ResponseWriter& writer) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;  // literal text, or "{name}"
    Route route;
  };
  std::vector<Entry> entries_;
};

// Percent-decodes one path segment; false when an escape is malformed.
bool percentDecode(std::string_view in, std::string& out);

// Answers with a plain-text body, as the router's own 404 and 405 do.
void writePlainError(ResponseWriter& writer, int status, std::string_view text);

}  // namespace kesto::http
