// A JSON parser that walks the text once and hands each value to its
// listener, decoding a string only when the listener keeps it: a value that
// nobody reads is checked for its syntax and costs nothing more, whatever its
// size or its bytes. Inside strings, invalid UTF-8 and lone surrogate escapes
// ("\ud83d") read as U+FFFD, as browsers and the stored files' encoder write
// them, instead of failing the whole value. The text is either held whole by
// the caller (a request body), or read piece by piece (a stored file too big
// to hold beside the records read from it), with the same events for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kesto::base::json {

// What the parser meets, in order. Each returns false to stop the parse.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool v) = 0;
  virtual bool integer(int64_t v) = 0;
  virtual bool unsignedInteger(uint64_t v) = 0;
  virtual bool floating(double v) = 0;
  // Asked as a string value begins: whether its text is wanted. An unwanted
  // string still reaches string(), empty.
  virtual bool wantsString() = 0;
  virtual bool string(std::string&& v) = 0;
  // How many bytes of a key the open object can tell apart: a longer key is
  // handed on cut to this many bytes and one more, so it still matches
  // nothing, without being decoded whole.
  virtual size_t keyBytesWanted() = 0;
  virtual bool key(std::string_view k) = 0;
  virtual bool beginObject() = 0;
  virtual bool endObject() = 0;
  virtual bool beginArray() = 0;
  virtual bool endArray() = 0;
};

enum class ScanResult {
  kDone,
  kStopped,  // a listener returned false
  kSyntaxError,
};

// Parses the first JSON value of `text` (a leading byte-order mark is passed
// over). With `wholeText`, only white space may follow it.
ScanResult scanJSON(std::string_view text, JsonEvents& events, bool wholeText);

// Fills `into` with up to `room` bytes of the text and gives how many; 0 at
// its end.
using ReadPiece = std::function<common::Result<size_t>(char* into, size_t room)>;

// scanJSON of a text that `read` hands out piece by piece, holding one buffer
// of it at a time; without `wholeText` it reads no further than the buffer
// in which the first value ends. A failure of `read` is given as it stands.
common::Result<ScanResult> scanJSONPieces(const ReadPiece& read, JsonEvents& events,
                                          bool wholeText);

}  // namespace kesto::base::json
