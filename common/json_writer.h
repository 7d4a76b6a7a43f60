// The one JSON writer of the runtime. Its output rules are what the page and
// the stored files rely on: records keep their declared field order, objects
// built as maps have byte-sorted keys, <, > and & become \u003c, \u003e and
// \u0026, U+2028 and U+2029 are escaped, and each invalid UTF-8 byte becomes
// \ufffd. Compact form for answers and stream lines, two-blank indent for files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json {

class Writer {
 public:
  // `indent` blanks per level; 0 writes the compact form.
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Starts a member of the current object; the next call writes its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t number);
  void unsignedInteger(uint64_t number);
  void boolean(bool flag);
  void null();
  // Writes a double the way the encoder of the old stored files did.
  void number(double number);

 private:
  void beforeValue();
  void newline();
  void close(char bracket);

  struct Level {
    bool object;
    bool empty = true;
  };
  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// Appends `text` as a quoted JSON string under the rules above.
void appendQuoted(std::string& out, std::string_view text);

inline void writeValue(Writer& w, std::string_view v) { w.string(v); }
inline void writeValue(Writer& w, const std::string& v) { w.string(v); }
inline void writeValue(Writer& w, const char* v) { w.string(v); }
inline void writeValue(Writer& w, bool v) { w.boolean(v); }
inline void writeValue(Writer& w, int v) { w.integer(v); }
inline void writeValue(Writer& w, long v) { w.integer(v); }
inline void writeValue(Writer& w, long long v) { w.integer(v); }
inline void writeValue(Writer& w, unsigned v) { w.unsignedInteger(v); }
inline void writeValue(Writer& w, unsigned long v) { w.unsignedInteger(v); }
inline void writeValue(Writer& w, unsigned long long v) { w.unsignedInteger(v); }
inline void writeValue(Writer& w, double v) { w.number(v); }
inline void writeValue(Writer& w, std::nullptr_t) { w.null(); }
// Any parsed value, objects in the parser's key order.
void writeValue(Writer& w, const nlohmann::json& v);

// A list; an empty one is written as [].
template <typename T>
void writeValue(Writer& w, const std::vector<T>& list) {
  w.beginArray();
  for (const T& item : list) writeValue(w, item);
  w.endArray();
}

// A map: keys in ascending byte order, which std::map over std::string keeps.
template <typename T>
void writeValue(Writer& w, const std::map<std::string, T>& map) {
  w.beginObject();
  for (const auto& [k, v] : map) {
    w.key(k);
    writeValue(w, v);
  }
  w.endObject();
}

// An object built as a map from mixed values, for answers and stream lines:
// MapObject().set("type", "message").set("content", piece).
class MapObject {
 public:
  template <typename T>
  MapObject& set(std::string key, T value) {
    fields_.insert_or_assign(std::move(key),
                             [v = std::move(value)](Writer& w) { writeValue(w, v); });
    return *this;
  }

 private:
  friend void writeValue(Writer& w, const MapObject& object);
  std::map<std::string, std::function<void(Writer&)>> fields_;
};
void writeValue(Writer& w, const MapObject& object);

// Compact JSON with no line feed.
template <typename T>
std::string encode(const T& value) {
  std::string out;
  Writer w(out);
  writeValue(w, value);
  return out;
}

// Compact JSON followed by one line feed: an answer body or a stream line.
template <typename T>
std::string encodeLine(const T& value) {
  std::string out = encode(value);
  out.push_back('\n');
  return out;
}

// Indented by two blanks, no final line feed: the form of stored files.
template <typename T>
std::string encodeIndented(const T& value) {
  std::string out;
  Writer w(out, 2);
  writeValue(w, value);
  return out;
}

// encodeIndented into a buffer the caller keeps, so that repeated saves reuse
// its memory instead of faulting in fresh pages each time.
template <typename T>
void encodeIndentedInto(std::string& out, const T& value) {
  out.clear();
  Writer w(out, 2);
  writeValue(w, value);
}

}  // namespace common::json
