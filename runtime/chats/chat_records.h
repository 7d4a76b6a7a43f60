// The records of a conversation as the runtime stores them in "chats.json" and
// hands them to the page, with the text rules that shape them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record_reader.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace kesto::chats {

struct Attachment {
  std::string Name;       // the file's name as sent
  std::string MediaType;  // the media type as sent
  int64_t Size = 0;       // bytes of the stored file
  std::string Kind;       // "image" or "document"; empty in older records
  std::string Path;       // the stored file, relative to the data folder
};

struct Message {
  std::string ID;
  std::string Role;                     // "user" or "assistant"
  std::string Content;                  // grows while an answer streams
  std::string Thinking;                 // left out of the JSON when empty
  std::string Model;                    // the answering model; left out when empty
  std::vector<Attachment> Attachments;  // left out when empty
  std::string CreatedAt;
};

struct Chat {
  std::string ID;
  std::string Title;
  std::string Model;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<Message> Messages;  // written as [] when empty
};

// Fields in declared order, as the page and the stored file expect them.
void writeValue(common::json::Writer& w, const Attachment& a);
void writeValue(common::json::Writer& w, const Message& m);
void writeValue(common::json::Writer& w, const Chat& c);

// The fields a stored record is read with (base/json_record_reader.h).
void describeFields(base::json::RecordFields& f, Attachment& out);
void describeFields(base::json::RecordFields& f, Message& out);
void describeFields(base::json::RecordFields& f, Chat& out);

// The title of a conversation before the user names it.
inline constexpr std::string_view kUntitled = "新会话";

// A title from a text: runs of white space become one blank, and more than 24
// code points are cut to 24 followed by "…".
std::string titleFrom(std::string_view text);

// Answers stored before reasoning had a field of its own kept it inside the
// content, up to "</think>". Moves it to `Thinking`; false when the content
// holds no "</think>" (nothing changed).
bool splitLegacyThinking(Message& m);

}  // namespace kesto::chats
