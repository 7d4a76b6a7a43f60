/*
 * Writes chat messages as the JSON the engine's chat endpoint takes. A message writes its role and
 * then its content; content becomes a string, an array of parts, or null; each part writes its
 * type plus only the optional fields it holds.
 */
#include "engine/message.h"

namespace kesto::engine {

void writeValue(common::json::Writer& w, const ImageURL& v) {
  w.beginObject();
  w.key("url");
  w.string(v.url);
  w.endObject();
}

void writeValue(common::json::Writer& w, const ContentPart& v) {
  w.beginObject();
  w.key("type");
  w.string(v.type);
  if (!v.text.empty()) {
    w.key("text");
    w.string(v.text);
  }
  if (v.imageURL) {
    w.key("image_url");
    writeValue(w, *v.imageURL);
  }
  w.endObject();
}

void writeValue(common::json::Writer& w, const Content& v) {
  if (const auto* text = std::get_if<std::string>(&v)) {
    w.string(*text);
  } else if (const auto* parts = std::get_if<std::vector<ContentPart>>(&v)) {
    w.beginArray();
    for (const ContentPart& part : *parts) writeValue(w, part);
    w.endArray();
  } else {
    // Reached only by std::monostate, which is written as null.
    w.null();
  }
}

void writeValue(common::json::Writer& w, const Message& v) {
  w.beginObject();
  w.key("role");
  w.string(v.role);
  w.key("content");
  writeValue(w, v.content);
  w.endObject();
}

}  // namespace kesto::engine
