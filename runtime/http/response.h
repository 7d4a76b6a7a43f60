// The answer to one request: buffered until the handler flushes (then sent in
// chunks) or ends (then sent whole with its length).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/request.h"

namespace kesto::http {

class Connection;

class Response final : public ResponseWriter {
 public:
  Response(Connection& conn, bool head) : conn_(conn), head_(head) {}

  Headers& header() override { return headers_; }
  void writeHeader(int status) override;
  common::Status write(std::string_view data) override;
  common::Status writePieces(std::span<const std::string_view> pieces) override;
  common::Status flush() override;

  // Sends what is left; false when the connection cannot be used again.
  bool finish(bool keepAlive);

 private:
  std::string headerBlock(bool chunked, bool keepAlive) const;
  // Sends the buffered bytes as one chunk; `last` adds the closing chunk.
  common::Status sendChunk(bool last = false);
  // Sends `size` bytes given in pieces as one chunk from where they lie
  // (the header first if it has not gone out); nothing may be buffered.
  common::Status sendInPlace(std::span<const std::string_view> pieces, size_t size);

  Connection& conn_;
  const bool head_;
  Headers headers_;
  Headers sentHeaders_;
  int status_ = 0;
  bool committed_ = false;  // the header went out, chunked
  std::string buffer_;
};

// The status line's reason text ("OK", "Not Found").
std::string_view statusText(int status);

}  // namespace kesto::http
