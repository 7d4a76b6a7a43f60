/*
 * Splits bytes into lines and keeps an unfinished line in pending_ between feed calls. emit drops
 * a trailing carriage return, checks the length and hands the line on, and finish flushes what
 * pending_ holds.
 */
#include "engine/line_splitter.h"

namespace kesto::engine {
namespace {

common::Error tooLong(size_t maxLine) {
  return common::Transport("engine stream: line longer than " + std::to_string(maxLine) + " bytes");
}

}  // namespace

// The limit is checked after the carriage return is dropped, so "12345678\r" passes a limit of 8.
common::Status LineSplitter::emit(std::string_view line, const LineFn& onLine) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > maxLine_) return tooLong(maxLine_);
  return onLine(line);
}

common::Status LineSplitter::feed(std::string_view bytes, const LineFn& onLine) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // Allow one more byte for a carriage return that the line feed will drop.
      if (pending_.size() + bytes.size() > maxLine_ + 1) return tooLong(maxLine_);
      pending_.append(bytes);
      return common::Ok();
    }
    common::Status s;
    if (pending_.empty()) {
      // A line that lies wholly inside this piece is handed on without copying.
      s = emit(bytes.substr(0, lf), onLine);
    } else {
      // pending_ plus the new bytes, a carriage return included, may reach maxLine_ + 1.
      if (pending_.size() + lf > maxLine_ + 1) return tooLong(maxLine_);
      pending_.append(bytes.substr(0, lf));
      s = emit(pending_, onLine);
      pending_.clear();
    }
    if (!s) return s;
    bytes.remove_prefix(lf + 1);
  }
  return common::Ok();
}

common::Status LineSplitter::finish(const LineFn& onLine) {
  if (pending_.empty()) return common::Ok();
  std::string last = std::move(pending_);
  pending_.clear();
  return emit(last, onLine);
}

}  // namespace kesto::engine
