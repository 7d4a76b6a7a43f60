/*
 * Exercises chatStore against a real file in a fresh temporary folder: the exact bytes it writes,
 * reloading, which conversations a save encodes anew, files changed behind its back, load
 * failures, reasoning migration, titles, updated_at, regeneration, missing records, failed and
 * queued saves, list order, and survival of a killed process. Each fixture test gets its own
 * folder, path and hand-set clock. expectFileMatches opens a second store on the same path to
 * check that a fresh load sees exactly what the live store holds. breakSaves and mendSaves make
 * saves fail and succeed again without touching the file.
 */
#include "chats/chat_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/json_writer.h"

namespace kesto::chats {
namespace {

// Stamps come only from the test, so the stored created_at and updated_at texts can be compared
// exactly.
class ManualClock : public base::Clock {
 public:
  base::Time now() const override { return t; }
  // Parses RFC 3339 text into the instant now() returns; the result is used without a check, so
  // the text given must parse.
  void set(std::string_view text) { t = base::parseRFC3339(text)->time; }
  base::Time t;
};

// The ID is "m-" plus the content, so msg("user", "q") has ID "m-q", and two messages with the
// same content share an ID.
Message msg(std::string role, std::string content, std::vector<Attachment> attachments = {}) {
  Message m;
  m.ID = "m-" + content;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.Attachments = std::move(attachments);
  // A fixed created_at keeps a message's encoded form independent of the clock.
  m.CreatedAt = "2026-01-02T03:04:05Z";
  return m;
}

class ChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-chats-XXXXXX";
    // mkdtemp replaces the X's with a unique name, so no two tests share a file.
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/chats.json";
    // A fractional second, so the first stamps take the ".5Z" form rather than a whole second.
    clock_.set("2026-01-02T03:04:05.5Z");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses the fixture clock; on failure the EXPECT records the message and nullptr comes back.
  std::unique_ptr<chatStore> open() {
    auto store = newChatStore(path_, &clock_);
    EXPECT_TRUE(store.ok()) << store.error().message();
    return store.ok() ? std::move(store).value() : nullptr;
  }
  std::string file() const {
    auto data = common::readFile(path_);
    // A missing or unreadable file yields its error text in angle brackets, which compares unequal
    // to any JSON instead of stopping the test.
    return data ? *data : "<" + data.error().message() + ">";
  }
  // The file must always hold exactly what memory holds.
  void expectFileMatches(const chatStore& store) const {
    // A second store on the same path, so this compares what a fresh load gives with the live
    // store's memory.
    auto reloaded = newChatStore(path_, &clock_);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().message();
    // Compact encodings of both lists compare every field, in list order.
    EXPECT_EQ(common::json::encode((*reloaded)->list()), common::json::encode(store.list()));
    // The outer keys stand in byte order, whichever position a change took.
    std::vector<std::string> keys;
    const std::string text = file();
    // Raw newlines inside JSON strings are always escaped, so a newline followed by two spaces and
    // a quote is only ever the start of a top-level key; nested keys are indented four spaces or
    // more. For "\n  \"abc\": {" the start is past the four characters before abc, and the key
    // ends at the next quote.
    for (size_t at = text.find("\n  \""); at != std::string::npos;
         at = text.find("\n  \"", at + 1)) {
      keys.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
    }
    // Sorted keys and one key per listed conversation: no record missing, duplicated or out of
    // place.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text;
    EXPECT_EQ(keys.size(), store.list().size());
  }
  // Saves fail while the temporary file's name is taken by a folder.
  void breakSaves() const { ASSERT_EQ(::mkdir((path_ + ".tmp").c_str(), 0700), 0); }
  // With the folder gone, the next save can create its temporary file again.
  void mendSaves() const { std::filesystem::remove(path_ + ".tmp"); }

  std::string dir_;
  std::string path_;
  ManualClock clock_;
};

// The first save's exact bytes: two-space indent, fields in a fixed order, an empty message list
// as [], and no newline after the closing brace.
TEST_F(ChatStoreTest, NewConversationFileBytes) {
  auto store = open();
  // Opening on a missing path leaves it missing until the first change.
  EXPECT_FALSE(common::fileExists(path_));  // a missing file is written on the first change
  auto chat = store->create("qwen3-8b");
  ASSERT_TRUE(chat.ok());
  // A new conversation's ID is a 24-character runtime ID.
  EXPECT_TRUE(base::isRuntimeID(chat->ID) && chat->ID.size() == 24) << chat->ID;
  const std::string& id = chat->ID;
  // create stamps both created_at and updated_at from the clock, here "2026-01-02T03:04:05.5Z",
  // and gives the untitled title.
  EXPECT_EQ(file(), "{\n  \"" + id + "\": {\n    \"id\": \"" + id +
                        "\",\n    \"title\": \"新会话\",\n    \"model\": \"qwen3-8b\",\n"
                        "    \"created_at\": \"2026-01-02T03:04:05.5Z\",\n"
                        "    \"updated_at\": \"2026-01-02T03:04:05.5Z\",\n"
                        "    \"messages\": []\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only owner read and write permission is set on the saved file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file used for the replace is not left behind.
  EXPECT_FALSE(common::fileExists(path_ + ".tmp"));
}

// Every field kind, escapes, optional keys, key order and timestamps of all
// forms.
constexpr std::string_view kFullFile = R"({
  "0a1b2c3d4e5f60718293a4b5": {
    "id": "0a1b2c3d4e5f60718293a4b5",
    "title": "\u003cb\u003e \u0026 报告",
    "model": "qwen3-8b",
    "created_at": "2026-01-02T03:04:05Z",
    "updated_at": "2026-01-02T03:04:06.123456789Z",
    "messages": [
      {
        "id": "aaaaaaaaaaaaaaaaaaaaaaaa",
        "role": "user",
        "content": "看看\n\"这个\"\u2028\\",
        "attachments": [
          {
            "name": "图.png",
            "media_type": "image/png",
            "size": 12,
            "kind": "image",
            "path": "attachments/0a1b2c3d4e5f60718293a4b5/bbbbbbbbbbbbbbbbbbbbbbbb.png"
          },
          {
            "name": "old.txt",
            "media_type": "text/plain",
            "size": 0,
            "kind": "",
            "path": "attachments/0a1b2c3d4e5f60718293a4b5/cccccccccccccccccccccccc.txt"
          }
        ],
        "created_at": "2026-01-02T03:04:05.1Z"
      },
      {
        "id": "dddddddddddddddddddddddd",
        "role": "assistant",
        "content": "答\u2029",
        "thinking": "想 \u003cthink\u003e",
        "model": "qwen3-8b",
        "created_at": "2026-01-02T03:04:06.123456789Z"
      }
    ]
  },
  "ffffffffffffffffffffffff": {
    "id": "ffffffffffffffffffffffff",
    "title": "",
    "model": "",
    "created_at": "",
    "updated_at": "",
    "messages": []
  }
})";

TEST_F(ChatStoreTest, FileRoundTripsByteForByte) {
  ASSERT_TRUE(common::writeFileAtomic(path_, kFullFile).ok());
  auto store = open();
  // Nothing here needs migrating: the assistant's reasoning already sits in thinking.
  EXPECT_EQ(file(), kFullFile);  // loading alone writes nothing
  auto chat = store->get("0a1b2c3d4e5f60718293a4b5");
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->Title, "<b> & 报告");
  ASSERT_EQ(chat->Messages.size(), 2u);
  EXPECT_EQ(chat->Messages[0].Content, "看看\n\"这个\"\u2028\\");
  EXPECT_EQ(chat->Messages[0].Attachments[0].Size, 12);
  EXPECT_EQ(chat->Messages[1].Thinking, "想 <think>");
  // A change to one conversation rewrites the whole file in the same form.
  ASSERT_TRUE(store->rename("ffffffffffffffffffffffff", "").ok());
  EXPECT_EQ(file(), kFullFile);
}

// Texts longer than the pieces the file is read and written in, with what
// the file's form turns on (brackets, commas, colons, quotes and backslashes)
// inside them and multi-byte characters across every piece's edge.
TEST_F(ChatStoreTest, BigConversationsRoundTripByteForByte) {
  // At least 3 MiB (3 << 20 = 3,145,728 bytes) of text that repeats quotes, brackets, escapes and
  // multi-byte characters.
  std::string awkward;
  while (awkward.size() < (3 << 20)) awkward += "{\"a\": [1, 2]}, \\\" 本地 𝄞 \u2028 é\n\t<&>";
  std::map<std::string, Chat> chats;
  auto add = [&](const std::string& id, std::vector<Message> messages) {
    Chat c;
    c.ID = id;
    c.Title = "标题 " + id;
    c.Model = "qwen3-8b";
    c.CreatedAt = "2026-01-02T03:04:05Z";
    c.UpdatedAt = "2026-01-02T03:04:05.25Z";
    c.Messages = std::move(messages);
    chats[id] = std::move(c);
  };
  // A trailing backslash right before the closing quote, which a reader must not take for an
  // escaped quote.
  Message answer = msg("assistant", awkward + "\\");
  answer.Thinking = "[" + awkward + "]";
  answer.Model = "qwen3-8b";
  // The user text is cut at 1 MiB plus one byte ((1 << 20) + 1 = 1,048,577), wherever that falls
  // in the repeated text.
  add("aaaaaaaaaaaaaaaaaaaaaaaa", {msg("user", awkward.substr(0, (1 << 20) + 1)), answer});
  add("bbbbbbbbbbbbbbbbbbbbbbbb", {});
  // An empty text with an attachment, and a text of 1,048,575 'x' followed by a three-byte
  // character occupying bytes 1,048,575 to 1,048,577, so it straddles the 1 MiB boundary at
  // 1,048,576.
  add("cccccccccccccccccccccccc",
      {msg("user", "", {{"图.png", "image/png", 12, "image", "attachments/c/d.png"}}),
       msg("user", std::string((1 << 20) - 1, 'x') + "中")});
  // The shared indented encoder writes the map with keys in byte order, the file's own form, and
  // the store loads that file.
  const std::string text = common::json::encodeIndented(chats);
  ASSERT_TRUE(common::writeFileAtomic(path_, text).ok());
  auto store = open();
  for (const auto& [id, chat] : chats) {
    auto got = store->get(id);
    ASSERT_TRUE(got.has_value()) << id;
    // Compact encodings compare every field of what was loaded with what was written.
    EXPECT_EQ(common::json::encode(*got), common::json::encode(chat)) << id;
  }
  // Renaming to the same title forces a save; the file must still equal the shared encoder's
  // output, including the bytes copied for the untouched large conversation.
  ASSERT_TRUE(
      store->rename("bbbbbbbbbbbbbbbbbbbbbbbb", chats["bbbbbbbbbbbbbbbbbbbbbbbb"].Title).ok());
  // EXPECT_EQ is avoided so a mismatch does not print several megabytes.
  EXPECT_TRUE(file() == text) << "the saved file differs from the shared writer's form";
}

// A save writes the whole file, but encodes only what changed since the last
// one: the rest comes from the file it replaces, byte for byte, whatever the
// change and wherever its conversation stands among the keys.
TEST_F(ChatStoreTest, SavesEncodeOnlyTheConversationsThatChanged) {
  // About 4000 bytes per text, so each of the sixty conversations, a question plus its answer, is
  // near a sixtieth of the file.
  std::string awkward;
  while (awkward.size() < 4000) awkward += "{\"a\": [1, 2]}, \\\" 本地 𝄞 \u2028 <&>\n";
  auto store = open();
  // Each append waits for its save, so the file holds all sixty before the cases start.
  for (int i = 0; i < 60; ++i) {
    const std::string id = store->create("m" + std::to_string(i))->ID;
    Message question = msg("user", awkward + std::to_string(i));
    Message answer = msg("assistant", std::to_string(i) + awkward);
    answer.Thinking = "想";
    ASSERT_TRUE(store->append(id, question).ok());
    ASSERT_TRUE(store->append(id, answer).ok());
  }
  // A map keyed by ID follows the file's key order, not the list's newest-first order.
  auto byKey = [&] {
    std::map<std::string, Chat> all;
    for (Chat& c : store->list()) all.emplace(c.ID, std::move(c));
    return all;
  };
  // Recomputed on each call, because creates and deletes shift which ID sits at a position.
  auto idAt = [&](size_t n) { return std::next(byKey().begin(), static_cast<long>(n))->first; };
  auto lastReply = [&](const std::string& id) { return store->get(id)->Messages.back(); };
  // Changes at the first key, the last key and the middle, one of each kind, each checked against
  // the file right after.
  const struct {
    const char* name;
    std::function<common::Status()> change;
  } cases[] = {
      {"the first key's answer grows",
       [&] {
         Message m = lastReply(idAt(0));
         m.Content += "更多";
         return store->updateMessage(idAt(0), m);
       }},
      {"the last key's answer grows",
       [&] {
         Message m = lastReply(idAt(59));
         m.Content += "更多";
         return store->updateMessage(idAt(59), m);
       }},
      {"one in the middle is renamed", [&] { return store->rename(idAt(30), "新名字"); }},
      {"one in the middle gets a message",
       [&] { return store->append(idAt(31), msg("user", awkward)); }},
      {"a new conversation",
       [&] {
         auto r = store->create("new");
         return r.ok() ? common::Ok() : common::Status(r.error());
       }},
      {"the first key is deleted", [&] { return store->deleteChat(idAt(0)); }},
      {"one in the middle is deleted", [&] { return store->deleteChat(idAt(20)); }},
      {"the last key is deleted", [&] { return store->deleteChat(idAt(byKey().size() - 1)); }},
      {"a reply is dropped",
       [&] {
         // Drops a reply only when that conversation ends in a question and its answer; otherwise
         // the ASSERT below fails.
         auto r = store->prepareRegenerate(idAt(10));
         return r.ok() ? common::Ok() : common::Status(r.error());
       }},
      {"the answering model is recorded", [&] { return store->setModel(idAt(40), "other"); }},
  };
  for (const auto& c : cases) {
    // The file size before the change is the base for the limit on encoded bytes.
    const uint64_t before = file().size();
    ASSERT_TRUE(c.change().ok()) << c.name;
    const std::string text = file();
    // The whole file must equal a fresh encoding of memory, so the bytes copied from the previous
    // file are exactly what encoding would give.
    ASSERT_TRUE(text == common::json::encodeIndented(byKey())) << c.name << ": not the file's form";
    const chatStore::SaveCounts counts = store->lastSaveCounts();
    // Every byte of the new file is counted once, either encoded or copied; with one conversation
    // near a sixtieth of the file, the encoded part stays under a tenth, and a delete encodes no
    // conversation at all.
    EXPECT_EQ(counts.encoded + counts.copied, text.size()) << c.name;
    // One conversation of sixty, or none: well under a tenth of the file.
    EXPECT_LT(counts.encoded, before / 10) << c.name;
  }
}

// The store copies from the file it last wrote, held open. Cut behind its
// back, that file no longer holds what the store wrote: the save encodes
// everything anew. Replaced, it is no longer the one held: the store's own
// bytes still are.
TEST_F(ChatStoreTest, AFileChangedBehindTheStoresBackIsWrittenInFull) {
  const struct {
    const char* name;
    std::function<void()> meddle;
  } cases[] = {
      {"cut", [&] { ASSERT_EQ(::truncate(path_.c_str(), 100), 0); }},
      {"replaced", [&] { ASSERT_TRUE(common::writeFileAtomic(path_, "{}").ok()); }},
      // The same length, so only the file's own times tell: a copy would
      // carry the edit into the next file.
      {"edited in place",
       [&] {
         // Each model name is 300 'm's, so the first run found lies inside a conversation record.
         const std::string text = file();
         const size_t at = text.find(std::string(300, 'm'));
         ASSERT_NE(at, std::string::npos);
         // Overwrites one byte with 'x' at the same offset; the size stays the same.
         common::FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(fd.valid());
         ASSERT_EQ(::pwrite(fd.get(), "x", 1, static_cast<off_t>(at)), 1);
       }},
  };
  // Each case starts with no file, and a fresh store with three conversations.
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    auto store = open();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(store->create(std::string(300, 'm'))->ID);
    // Sorted into key order, so ids[1] is the middle key and the copied records lie on both sides
    // of it.
    std::sort(ids.begin(), ids.end());
    // The first rename gives the store a file it wrote and keeps to copy from.
    ASSERT_TRUE(store->rename(ids[1], "b").ok());
    // Truncation to 100 bytes leaves less than was written; replacement with "{}" puts a different
    // file at the path; the in-place edit keeps the length.
    c.meddle();
    // This save comes after the meddling; it must not carry the cut, the "{}" or the 'x' into the
    // new file.
    ASSERT_TRUE(store->rename(ids[1], "c").ok()) << c.name;
    std::map<std::string, Chat> all;
    for (Chat& chat : store->list()) all.emplace(chat.ID, std::move(chat));
    // Success means the file equals a full encoding of memory, whichever way the store got there.
    EXPECT_TRUE(file() == common::json::encodeIndented(all)) << c.name << ": " << file();
  }
}

TEST_F(ChatStoreTest, LoadsFileOrFailsTheStart) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string error;                   // empty: loads
    // How many conversations a successful load gives.
    size_t chats = 0;
  } cases[] = {
      {"missing", std::nullopt, "", 0},
      {"null", "null", "", 0},
      {"empty object", "{}", "", 0},
      {"null record", R"({"a":null})", "", 1},
      {"unknown keys and folded names", R"({"a":{"ID":"a","Extra":[1,{}],"messages":null}})", "",
       1},
      {"invalid JSON", "{\"a\":", "读取会话失败: invalid JSON"},
      {"trailing data", "{} {}", "读取会话失败: invalid JSON"},
      {"empty", "", "读取会话失败: invalid JSON"},
      {"a list", "[]",
       "读取会话失败: json: cannot unmarshal array into a value of type "
       "object"},
      {"wrong field type", R"({"a":{"messages":3}})",
       "读取会话失败: field messages: json: cannot unmarshal number into a "
       "value of type array"},
      {"wrong size type", R"({"a":{"messages":[{"attachments":[{"size":"1"}]}]}})",
       "读取会话失败: field messages: field attachments: field size: json: "
       "cannot unmarshal "
       "string into a value of type int64"},
  };
  // Rows give the load outcome: "null", an object or a null record load, while bad JSON, trailing
  // data, an empty file, an array or wrong field types fail with the prefixed message. Unknown
  // keys, a differently spelled key and a null message list do not fail the load.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.content) {
      // An atomic write, so the store only ever reads a complete file.
      ASSERT_TRUE(common::writeFileAtomic(path_, *c.content).ok());
    }
    auto store = newChatStore(path_, &clock_);
    if (!c.error.empty()) {
      ASSERT_FALSE(store.ok());
      EXPECT_EQ(store.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(store.ok()) << store.error().message();
    EXPECT_EQ((*store)->list().size(), c.chats);
    // A load never creates a file: it exists only if the row wrote one.
    EXPECT_EQ(common::fileExists(path_), c.content.has_value());
    if (c.content) {
      // Loading alone leaves even "null" or unknown keys on disk as they were.
      EXPECT_EQ(file(), *c.content);
    }
    // Whatever it read, the store takes new conversations.
    ASSERT_TRUE((*store)->create("m").ok());
    // After one create the count is the loaded count plus one, and the file written from what was
    // loaded must reload to the same memory.
    EXPECT_EQ((*store)->list().size(), c.chats + 1);
    expectFileMatches(**store);
  }
}

TEST_F(ChatStoreTest, UnreadableFileIsReturnedAsIs) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  auto store = newChatStore(path_, &clock_);
  ASSERT_FALSE(store.ok());
  // The file system's text is returned unwrapped, without the prefix the JSON failures carry.
  EXPECT_EQ(store.error().message(), "read " + path_ + ": is a directory");
}

TEST_F(ChatStoreTest, LegacyReasoningMovesOutOfTheContent) {
  struct Case {
    std::string role, content, thinking;
    std::string wantContent, wantThinking;
    // Whether loading saved a rewritten file.
    bool rewritten;
  } cases[] = {
      {"assistant", "<think>a</think> b", "", "b", "a", true},
      {"assistant", "x</think>y", "", "y", "x", true},
      {"assistant", "pre <think>t</think> post", "", "pre  post", "t", true},
      {"assistant", "</think>", "", "", "", true},
      {"assistant", "<think>\u3000a\u00a0</think>\u3000\n b ", "", "b ", "a", true},
      {"assistant", "<think>a</think>b</think>c", "", "b</think>c", "a", true},
      {"assistant", "<think>a</think>b", "kept", "<think>a</think>b", "kept", false},
      {"user", "<think>a</think>b", "", "<think>a</think>b", "", false},
      {"Assistant", "<think>a</think>b", "", "<think>a</think>b", "", false},
      {"assistant", "<think>never closed", "", "<think>never closed", "", false},
  };
  // Rows pin the migration down: only role "assistant" exactly, with empty thinking and a closing
  // tag, is moved. The text up to the first closing tag becomes thinking, trimmed at both ends;
  // with an opening tag, text before it stays in content. Content loses leading white space but
  // keeps trailing, so "pre <think>t</think> post" becomes content "pre  post" with two spaces and
  // thinking "t", and "<think>a</think>b</think>c" keeps "b</think>c".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Chat chat;
    chat.ID = "c";
    // msg gives the ID "m-" plus the content, so the message's ID keeps the tagged text even when
    // the content changes.
    Message m = msg(c.role, c.content);
    m.Thinking = c.thinking;
    chat.Messages = {msg("user", "q"), m};
    // Compact encoding differs from the store's indented form, so any rewrite shows in the file's
    // bytes.
    const std::string original = common::json::encode(std::map<std::string, Chat>{{"c", chat}});
    ASSERT_TRUE(common::writeFileAtomic(path_, original).ok());
    auto store = open();
    auto loaded = store->get("c");
    ASSERT_TRUE(loaded.has_value());
    // Only the second message is looked at; the first user message must stay as it was.
    EXPECT_EQ(loaded->Messages[1].Content, c.wantContent);
    EXPECT_EQ(loaded->Messages[1].Thinking, c.wantThinking);
    EXPECT_EQ(loaded->Messages[0].Content, "q");
    // A migrated load saves at once, leaving the file in the store's form and matching memory.
    if (c.rewritten) {
      expectFileMatches(*store);
    } else {
      // Nothing to migrate means no save: the compact original stays byte for byte.
      EXPECT_EQ(file(), original);
    }
  }
}

TEST_F(ChatStoreTest, FirstUserMessageTitlesTheConversation) {
  const Attachment image{"photo.png", "image/png", 3, "image", "attachments/x/y.png"};
  // A file name with leading, inner and trailing blanks, including U+3000.
  const Attachment document{"  季度\u3000报告   final.pdf ", "application/pdf", 3, "document",
                            "attachments/x/z.pdf"};
  struct Case {
    const char* name;
    Message message;
    // Each row's expected title traces the rule. Runs of white space, Unicode ones included,
    // become one space and the ends are trimmed, and the result is cut to 24 code points plus "…".
    // For 23 'a' then "   b   c", the collapsed text has 27 code points; the first 24 are the a's
    // and one space, so the title is those plus "…". With blank text, the first attachment
    // decides: an image gives a fixed title, a document gives its collapsed name.
    std::string want;
  } cases[] = {
      {"runs of blanks", msg("user", "  hello \t\n  world  "), "hello world"},
      {"unicode white space", msg("user", "\u3000你好\u00a0\u2003世界\u2028"), "你好 世界"},
      {"24 code points", msg("user", std::string(24, 'a')), std::string(24, 'a')},
      {"30 code points", msg("user", "abcdefghijklmnopqrstuvwxyz1234"),
       "abcdefghijklmnopqrstuvwx…"},
      {"multi-byte cut at 24", msg("user", "一二三四五六七八九十一二三四五六七八九十一二三四五六"),
       "一二三四五六七八九十一二三四五六七八九十一二三四…"},
      {"blanks count once", msg("user", std::string(23, 'a') + "   b   c"),
       std::string(23, 'a') + " …"},
      {"image only", msg("user", " \u3000 ", {image, document}), "图片对话"},
      {"document only", msg("user", "", {document, image}), "季度 报告 final.pdf"},
      {"text wins over attachments", msg("user", "看这个", {image}), "看这个"},
      {"blank text, nothing attached", msg("user", "  "), ""},
      {"assistant leaves it", msg("assistant", "answer"), "新会话"},
  };
  // One store for all rows, each on its own new conversation.
  auto store = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chat = store->create("m");
    ASSERT_TRUE(chat.ok());
    ASSERT_TRUE(store->append(chat->ID, c.message).ok());
    // Blank text with nothing attached sets an empty title; an assistant message keeps the
    // untitled text.
    EXPECT_EQ(store->get(chat->ID)->Title, c.want);
  }
  expectFileMatches(*store);
}

TEST_F(ChatStoreTest, OnlyAnUntitledConversationGetsATitle) {
  auto store = open();
  const std::string id = store->create("m")->ID;
  // The first user message titles it; the assistant reply and the second question leave that
  // title.
  ASSERT_TRUE(store->append(id, msg("user", "first")).ok());
  ASSERT_TRUE(store->append(id, msg("assistant", "reply")).ok());
  ASSERT_TRUE(store->append(id, msg("user", "second")).ok());
  EXPECT_EQ(store->get(id)->Title, "first");
  // A title the user set to the untitled text is replaced again.
  ASSERT_TRUE(store->rename(id, " 新会话 ").ok());
  // The rename was trimmed to exactly the untitled text, so this conversation counts as untitled
  // again and "third" titles it.
  ASSERT_TRUE(store->append(id, msg("user", "third")).ok());
  // Retitling does not stop the message itself from being appended.
  EXPECT_EQ(store->get(id)->Title, "third");
  EXPECT_EQ(store->get(id)->Messages.size(), 4u);
}

TEST_F(ChatStoreTest, WhichChangesMoveUpdatedAt) {
  auto store = open();
  const std::string id = store->create("m")->ID;
  struct Step {
    const char* name;
    std::function<common::Status()> change;
    bool moves;
  } steps[] = {
      {"append", [&] { return store->append(id, msg("user", "q")); }, true},
      {"append reply", [&] { return store->append(id, msg("assistant", "")); }, true},
      {"updateMessage",
       [&] {
         // An empty content gives the ID "m-", the reply appended two steps earlier; the content
         // is set afterwards so the ID stays.
         Message m = msg("assistant", "");
         m.Content = "longer";
         m.Thinking = "why";
         return store->updateMessage(id, m);
       },
       false},
      {"rename", [&] { return store->rename(id, "\u3000名字\t"); }, false},
      {"setModel", [&] { return store->setModel(id, "other"); }, true},
      {"prepareRegenerate",
       [&] {
         // The Result is turned into a Status so the step fits the table.
         return store->prepareRegenerate(id).ok() ? common::Ok()
                                                  : common::Status(common::Internal("failed"));
       },
       true},
  };
  // Each step moves the clock one second later, starting at 03:04:10, so a step that moves
  // updated_at always gives a new stamp.
  int tick = 10;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string before = store->get(id)->UpdatedAt;
    clock_.set("2026-01-02T03:04:" + std::to_string(tick++) + "Z");
    ASSERT_TRUE(s.change().ok());
    // A step either takes the current clock time or leaves the earlier stamp exactly.
    EXPECT_EQ(store->get(id)->UpdatedAt, s.moves ? store->now() : before);
    expectFileMatches(*store);
  }
  const Chat chat = *store->get(id);
  // The rename trimmed U+3000 and the tab.
  EXPECT_EQ(chat.Title, "名字");
  EXPECT_EQ(chat.Model, "other");
  EXPECT_EQ(chat.CreatedAt, "2026-01-02T03:04:05.5Z");
  // prepareRegenerate dropped the reply, leaving only the question.
  ASSERT_EQ(chat.Messages.size(), 1u);
  EXPECT_EQ(chat.Messages[0].Content, "q");
}

TEST_F(ChatStoreTest, UpdateMessageReplacesTheFirstWithThatID) {
  auto store = open();
  const std::string id = store->create("m")->ID;
  Message a = msg("assistant", "one");
  a.ID = "same";
  ASSERT_TRUE(store->append(id, a).ok());
  // The same message twice, so two messages share the ID "same".
  ASSERT_TRUE(store->append(id, a).ok());
  Message changed = a;
  changed.Content = "two";
  changed.Model = "qwen3-8b";
  // Only the first of the two matches is replaced; the search stops there.
  ASSERT_TRUE(store->updateMessage(id, changed).ok());
  const Chat chat = *store->get(id);
  EXPECT_EQ(chat.Messages[0].Content, "two");
  EXPECT_EQ(chat.Messages[0].Model, "qwen3-8b");
  EXPECT_EQ(chat.Messages[1].Content, "one");

  changed.ID = "other";
  // A message ID missing from an existing conversation gives kMessageNotFound, not kChatNotFound.
  common::Status missing = store->updateMessage(id, changed);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "消息不存在");
  EXPECT_TRUE(missing.error().is(common::ErrorKind::kNotFound));
}

TEST_F(ChatStoreTest, PrepareRegenerateNeedsAUserTurnAndItsReply) {
  struct Case {
    std::vector<std::string> roles;
    bool ok;
  } cases[] = {
      {{}, false},
      {{"user"}, false},
      {{"assistant"}, false},
      {{"assistant", "user"}, false},
      {{"user", "user"}, false},
      {{"assistant", "assistant"}, false},
      {{"user", "assistant"}, true},
      {{"user", "assistant", "user", "assistant"}, true},
  };
  // Rows require the last two messages to be a user turn and then an assistant reply; any other
  // ending is refused.
  auto store = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.roles));
    // Reset for each row, so appends stamp 03:04:05 and a successful drop stamps 03:04:06.
    clock_.set("2026-01-02T03:04:05Z");
    const std::string id = store->create("m")->ID;
    for (size_t i = 0; i < c.roles.size(); ++i) {
      ASSERT_TRUE(store->append(id, msg(c.roles[i], std::to_string(i))).ok());
    }
    const Chat before = *store->get(id);
    const std::string fileBefore = file();
    // Any stamp of 06 seen afterwards can only come from prepareRegenerate.
    clock_.set("2026-01-02T03:04:06Z");
    auto result = store->prepareRegenerate(id);
    ASSERT_EQ(result.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().message(), "当前没有可重新生成的回复");
      EXPECT_TRUE(result.error().is(common::ErrorKind::kInvalidArgument));
      // A refusal saves nothing and leaves updated_at alone.
      EXPECT_EQ(file(), fileBefore);
      EXPECT_EQ(store->get(id)->UpdatedAt, before.UpdatedAt);
      continue;
    }
    // Exactly one message, the final reply, is dropped.
    ASSERT_EQ(result->Messages.size(), c.roles.size() - 1);
    EXPECT_EQ(result->Messages.back().Role, "user");
    EXPECT_EQ(result->UpdatedAt, "2026-01-02T03:04:06Z");
    // The returned conversation equals what the store now holds.
    EXPECT_EQ(common::json::encode(*result), common::json::encode(*store->get(id)));
    expectFileMatches(*store);
  }
}

TEST_F(ChatStoreTest, MissingConversationIsNotFound) {
  auto store = open();
  ASSERT_TRUE(store->create("m").ok());
  const std::string fileBefore = file();
  // Every change on an unknown ID fails the same way, deleteChat included.
  const std::function<common::Status()> ops[] = {
      [&] { return store->append("nope", msg("user", "a")); },
      [&] { return store->updateMessage("nope", msg("user", "a")); },
      [&] { return store->rename("nope", "t"); },
      [&] { return store->setModel("nope", "m"); },
      [&] {
        auto r = store->prepareRegenerate("nope");
        return r.ok() ? common::Ok() : common::Status(r.error());
      },
      [&] { return store->deleteChat("nope"); },
  };
  for (const auto& op : ops) {
    common::Status s = op();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "会话不存在");
    EXPECT_TRUE(s.error().is(common::ErrorKind::kNotFound));
  }
  EXPECT_FALSE(store->get("nope").has_value());
  // None of the failed calls saved anything.
  EXPECT_EQ(file(), fileBefore);
}

// A failed save changes nothing, in memory or on disk; the next successful
// save writes everything.
TEST_F(ChatStoreTest, FailedSaveLeavesMemoryAsTheFile) {
  auto store = open();
  const std::string id = store->create("m")->ID;
  ASSERT_TRUE(store->append(id, msg("user", "q")).ok());
  ASSERT_TRUE(store->append(id, msg("assistant", "a")).ok());
  // A second conversation for deleteChat, so the first stays for the other changes.
  const std::string other = store->create("m")->ID;
  // Snapshots of file and memory that every failed change must leave alone.
  const std::string fileBefore = file();
  const std::string listBefore = common::json::encode(store->list());

  // Each kind of change in turn, in an order where every one is valid after the ones before it
  // succeed.
  const std::function<common::Status()> ops[] = {
      [&] {
        auto r = store->create("new");
        return r.ok() ? common::Ok() : common::Status(r.error());
      },
      [&] {
        // msg("assistant", "a") gives ID "m-a", the reply appended above, so the update finds it.
        Message m = msg("assistant", "a");
        m.Content = "changed";
        return store->updateMessage(id, m);
      },
      [&] {
        auto r = store->prepareRegenerate(id);
        return r.ok() ? common::Ok() : common::Status(r.error());
      },
      [&] { return store->append(id, msg("user", "more")); },
      [&] { return store->rename(id, "renamed"); },
      [&] { return store->setModel(id, "other"); },
      [&] { return store->deleteChat(other); },
  };
  // The temporary file's name is now taken, so every save fails on opening it.
  breakSaves();
  // A later clock, so any stamp that leaked into memory would show in the list.
  clock_.set("2026-01-03T00:00:00Z");
  for (const auto& op : ops) {
    common::Status s = op();
    ASSERT_FALSE(s.ok());
    // The save's failure is the file system's text for opening the temporary file.
    EXPECT_EQ(s.error().message(), "open " + path_ + ".tmp: is a directory");
    EXPECT_TRUE(s.error().is(common::ErrorKind::kFileSystem));
    // A failed save leaves memory as it was, even for changes that passed their checks.
    EXPECT_EQ(common::json::encode(store->list()), listBefore);
    EXPECT_EQ(file(), fileBefore);
  }
  mendSaves();
  // Run in the same order with saves working: the conversation ends with question and "more", and
  // other is deleted.
  for (const auto& op : ops) {
    ASSERT_TRUE(op().ok());
    expectFileMatches(*store);
  }
  EXPECT_FALSE(store->get(other).has_value());
  // The first conversation and the one created here remain.
  EXPECT_EQ(store->list().size(), 2u);
}

// Changes that are not waited for are checked at once and build on each
// other; a failed save takes down every change queued behind it, which may
// build on it, and the store goes back to what is on disk.
TEST_F(ChatStoreTest, QueuedChangesFailWithTheSaveTheyFollow) {
  auto store = open();
  const std::string id = store->create("m")->ID;
  const std::string fileBefore = file();

  // Broken before queuing, so every queued change's save fails.
  breakSaves();
  Message reply = msg("assistant", "");
  // Returns as soon as the checks pass, without waiting for the save.
  auto appended = store->queueAppend(id, reply);
  ASSERT_TRUE(appended.ok());
  // PendingSave handles are copied; each shares the same outcome.
  std::vector<PendingSave> pending{appended->saved};
  reply.Content = "growing";
  // The writer may already have failed the append's save; then the update finds
  // no message to change, which is as sound as failing with that save.
  auto updated = store->queueUpdateMessage(id, reply);
  // Whether the update finds the reply depends on whether the writer has already rolled back the
  // append's failed save.
  if (updated.ok()) {
    pending.push_back(*updated);
  } else {
    EXPECT_EQ(updated.error().message(), kMessageNotFound);
  }
  // setModel only needs the conversation, which exists either way, so this is always taken.
  auto modelSet = store->queueSetModel(id, "other");
  ASSERT_TRUE(modelSet.ok());
  pending.push_back(*modelSet);
  for (const PendingSave& p : pending) {
    // wait blocks until the save holding the change ends, then gives its failure.
    common::Status s = p.wait();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "open " + path_ + ".tmp: is a directory");
    // Once wait has returned, poll has a value and does not block.
    EXPECT_TRUE(p.poll().has_value());
  }
  // The file and memory are both back to the state before the queued changes.
  EXPECT_EQ(file(), fileBefore);
  EXPECT_TRUE(store->get(id)->Messages.empty());
  // The failed append is gone, so nothing is left to update.
  auto orphan = store->queueUpdateMessage(id, reply);
  // An update built on the failed append now finds no message.
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().message(), kMessageNotFound);

  mendSaves();
  // With saves working again, queued without waiting.
  appended = store->queueAppend(id, reply);
  ASSERT_TRUE(appended.ok());
  // rename waits for its own save.
  ASSERT_TRUE(store->rename(id, "named").ok());
  // The rename's save held the append taken before it.
  EXPECT_EQ(appended->saved.poll().value().ok(), true);
  // The queued append is in memory, saved along with the rename.
  EXPECT_EQ(store->get(id)->Messages.size(), 1u);
  expectFileMatches(*store);
}

TEST_F(ChatStoreTest, FailedMigrationSaveFailsTheStart) {
  // A bare closing tag in an assistant reply forces a migration save while opening.
  ASSERT_TRUE(common::writeFileAtomic(
                  path_, R"({"c":{"messages":[{"role":"assistant","content":"a</think>b"}]}})")
                  .ok());
  breakSaves();
  // With that save failing, open fails with the save's text instead of giving a store.
  auto store = newChatStore(path_, &clock_);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().message(), "open " + path_ + ".tmp: is a directory");
}

TEST_F(ChatStoreTest, ListIsNewestFirstByTheInstant) {
  auto store = open();
  // Within one second the text form does not sort: "05Z" > "05.5Z" as text.
  const char* created[] = {"2026-01-02T03:04:05.25Z", "2026-01-02T03:04:05Z",
                           "2026-01-02T03:04:05.5Z", "2026-01-02T03:04:04.999999999Z",
                           "2026-01-02T03:04:05.000000001Z"};
  // Maps each stamp text to the conversation created at it.
  std::map<std::string, std::string> idOf;
  for (const char* t : created) {
    // create stamps updated_at from this clock.
    clock_.set(t);
    idOf[t] = store->create("m")->ID;
  }
  // Newest first by instant: .5 before .25 before .000000001 before the whole second before
  // 04.999999999.
  const char* want[] = {"2026-01-02T03:04:05.5Z", "2026-01-02T03:04:05.25Z",
                        "2026-01-02T03:04:05.000000001Z", "2026-01-02T03:04:05Z",
                        "2026-01-02T03:04:04.999999999Z"};
  const std::vector<Chat> list = store->list();
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    // The stored text equals what was set: fractions keep only their significant digits, and a
    // whole second has none.
    EXPECT_EQ(list[i].UpdatedAt, want[i]);
    EXPECT_EQ(list[i].ID, idOf[want[i]]);
  }
  // Appending moves a conversation to the top.
  clock_.set("2026-01-02T03:04:06Z");
  // The oldest conversation, stamped 03:04:06, is now the newest.
  ASSERT_TRUE(store->append(idOf[want[4]], msg("user", "x")).ok());
  EXPECT_EQ(store->list().front().ID, idOf[want[4]]);
}

// Writers in a child process tell the parent each change the store
// acknowledged; the child is killed mid-stream, at a different point each
// time. Every acknowledged change must be in the file it left.
TEST_F(ChatStoreTest, KilledWritersLoseNothingAcknowledged) {
  // Sixteen threads, each renaming its own conversation as fast as the store answers.
  constexpr int kWriters = 16;
  // Each value is how many acknowledgements the parent reads before killing the child.
  for (int killAfter : {1, 40, 150, 400}) {
    std::filesystem::remove(path_);
    int fds[2];
    // fds[0] is the read end, fds[1] the write end.
    ASSERT_EQ(::pipe(fds), 0);
    // After fork the child runs the writers and the parent reads and kills.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // The child uses the system clock; its store writes the file the parent reopens.
      auto store = newChatStore(path_);
      // _exit skips the atexit handlers and stdio flushing inherited from the test process; each
      // number marks a different failure point.
      if (!store.ok()) ::_exit(1);
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          auto chat = (*store)->create("m");
          if (!chat.ok()) ::_exit(2);
          // The loop never ends on its own, so the child only stops by the kill.
          for (int n = 0;; ++n) {
            const std::string title = std::to_string(w) + "-" + std::to_string(n);
            if (!(*store)->rename(chat->ID, title).ok()) ::_exit(3);
            // One line a write, which a pipe keeps whole.
            const std::string line = chat->ID + " " + std::to_string(n) + "\n";
            // The line is written only after rename returned success, so each line is a change the
            // store reported saved.
            if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(4);
          }
        });
      }
      for (auto& t : writers) t.join();
      ::_exit(0);
    }
    ::close(fds[1]);
    // Holds the highest acknowledged rename per conversation; each thread writes its lines in
    // order, so the last one read is the highest.
    std::map<std::string, int> acknowledged;  // chat id -> last acknowledged rename
    std::string pending;
    int lines = 0;
    bool killed = false;
    char buf[4096];
    for (;;) {
      // read returns 0 once every write end is closed, which happens when the child dies.
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      // Complete lines are taken out and a partial tail stays in pending for the next read.
      for (size_t lf; (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
        const std::string line = pending.substr(0, lf);
        const size_t space = line.find(' ');
        acknowledged[line.substr(0, space)] = std::stoi(line.substr(space + 1));
        // Killed once; lines already in the pipe after the kill still count, as they were
        // acknowledged before the child died.
        if (++lines == killAfter && !killed) {
          ASSERT_EQ(::kill(child, SIGKILL), 0);
          killed = true;
        }
      }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the signal; an exit code of 1 to 4 would show where it stopped
    // instead.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);

    // Reopening also shows the killed process left a file that loads.
    auto reopened = newChatStore(path_);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message();
    for (const auto& [id, last] : acknowledged) {
      auto chat = (*reopened)->get(id);
      ASSERT_TRUE(chat.has_value()) << "killed after " << killAfter << ": lost " << id;
      const std::string& title = chat->Title;
      // The title is "w-n", so the number after the dash is the rename that was saved.
      const int stored = std::stoi(title.substr(title.find('-') + 1));
      // Renames the parent never saw acknowledged may also be saved, so the stored number may be
      // higher, never lower.
      EXPECT_GE(stored, last) << "killed after " << killAfter << ": " << id;
    }
  }
}

}  // namespace
}  // namespace kesto::chats
