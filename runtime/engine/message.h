// The message list that a chat completion sends to llama-server, in the shape
// of its OpenAI-compatible endpoint. The prompt builder fills it from the
// stored conversation.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json_writer.h"

namespace kesto::engine {

struct ImageURL {
  std::string url;  // a data URL of the image
};

// A "text" part carries `text`; an "image_url" part carries `imageURL`.
struct ContentPart {
  std::string type;
  std::string text;                  // key left out when empty
  std::optional<ImageURL> imageURL;  // key left out when absent
};

// No content (written as null), a text, or a list of parts.
using Content = std::variant<std::monostate, std::string, std::vector<ContentPart>>;

struct Message {
  std::string role;  // "user" or "assistant"
  Content content;
};

void writeValue(common::json::Writer& w, const ImageURL& v);
void writeValue(common::json::Writer& w, const ContentPart& v);
void writeValue(common::json::Writer& w, const Content& v);
void writeValue(common::json::Writer& w, const Message& v);

}  // namespace kesto::engine
