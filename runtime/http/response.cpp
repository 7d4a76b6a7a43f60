#include "http/response.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <boost/beast/http/status.hpp>

#include "http/connection.h"

namespace kesto::http {
namespace {

// Answers larger than this stream in chunks even without a flush.
constexpr size_t kBufferLimit = size_t{64} * 1024;

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string httpDate() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(buf, n);
}

// A header value never ends the header early, whatever a handler puts in it.
std::string cleanValue(std::string_view v) {
  std::string out(v);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

std::string_view statusText(int status) {
  return boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
}

void Response::writeHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  // Later header changes have no effect on this answer.
  sentHeaders_ = headers_;
}

common::Status Response::write(std::string_view data) {
  writeHeader(200);
  if (!bodyAllowed(status_)) return common::Ok();
  // A large piece goes out as one chunk from where it lies: copying tens of
  // megabytes into the buffer and again into a chunk would cost more than
  // sending them.
  if (buffer_.empty() && data.size() >= kBufferLimit && !head_) {
    return sendInPlace({&data, 1}, data.size());
  }
  // A HEAD answer keeps the bytes only to announce their length.
  buffer_.append(data);
  if (buffer_.size() >= kBufferLimit) return flush();
  return common::Ok();
}

common::Status Response::writePieces(std::span<const std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  writeHeader(200);
  if (!bodyAllowed(status_)) return common::Ok();
  // Large pieces together are sent as a large piece is: joining them would
  // copy all their bytes once more before they go.
  if (buffer_.empty() && size >= kBufferLimit && !head_) return sendInPlace(pieces, size);
  return ResponseWriter::writePieces(pieces);
}

common::Status Response::sendInPlace(std::span<const std::string_view> pieces, size_t size) {
  std::string block;
  if (!committed_) {
    committed_ = true;
    block = headerBlock(true, true);
  }
  char sizeLine[24];
  const int n = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
  block.append(sizeLine, static_cast<size_t>(n));
  std::vector<std::string_view> framed;
  framed.reserve(pieces.size() + 2);
  framed.push_back(block);
  framed.insert(framed.end(), pieces.begin(), pieces.end());
  framed.push_back("\r\n");
  return conn_.writeAll(std::span<const std::string_view>(framed));
}

std::string Response::headerBlock(bool chunked, bool keepAlive) const {
  std::vector<std::pair<std::string, std::string>> fields = sentHeaders_.all();
  fields.emplace_back("Date", httpDate());
  if (chunked) {
    fields.emplace_back("Transfer-Encoding", "chunked");
  } else if (bodyAllowed(status_)) {
    fields.emplace_back("Content-Length", std::to_string(buffer_.size()));
  }
  if (!keepAlive) fields.emplace_back("Connection", "close");
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out =
      "HTTP/1.1 " + std::to_string(status_) + " " + std::string(statusText(status_)) + "\r\n";
  for (const auto& [name, value] : fields) {
    out += name;
    out += ": ";
    out += cleanValue(value);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

common::Status Response::sendChunk(bool last) {
  if (head_) buffer_.clear();
  if (buffer_.empty() && !last) return common::Ok();
  std::string chunk;
  if (!buffer_.empty()) {
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", buffer_.size());
    chunk.assign(size, static_cast<size_t>(n));
    chunk += buffer_;
    chunk += "\r\n";
    buffer_.clear();
  }
  if (last) chunk += "0\r\n\r\n";
  return conn_.writeAll(chunk);
}

common::Status Response::flush() {
  writeHeader(200);
  if (!committed_) {
    committed_ = true;
    const bool chunked = bodyAllowed(status_) && !head_;
    std::string block = headerBlock(chunked, true);
    if (!chunked) return conn_.writeAll(block);
    if (common::Status s = conn_.writeAll(block); !s) return s;
  }
  return sendChunk();
}

bool Response::finish(bool keepAlive) {
  writeHeader(200);
  if (!committed_) {
    std::string block = headerBlock(false, keepAlive);
    if (!head_) block += buffer_;
    return conn_.writeAll(block).ok();
  }
  if (!bodyAllowed(status_) || head_) return !conn_.broken();
  return sendChunk(true).ok();
}

}  // namespace kesto::http
