/*
 * Pins the exact JSON for each content shape: escaped text, an empty string kept as "" rather than
 * null, a part list, and monostate as null.
 */
#include "engine/message.h"

#include <gtest/gtest.h>

namespace kesto::engine {
namespace {

TEST(Message, WritesTheEngineShape) {
  std::vector<Message> messages = {
      {"user", std::string("a<b")},
      {"assistant", std::string()},
      {"user", std::vector<ContentPart>{{"text", "look", std::nullopt},
                                        {"image_url", "", ImageURL{"data:image/png;base64,AA=="}}}},
      {"user", std::monostate{}},
  };
  EXPECT_EQ(common::json::encode(messages),
            R"([{"role":"user","content":"a\u003cb"},{"role":"assistant","content":""},)"
            R"({"role":"user","content":[{"type":"text","text":"look"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]},)"
            R"({"role":"user","content":null}])");
}

}  // namespace
}  // namespace kesto::engine
