/*
 * Tests the conversation routes through a whole test app: listing, reading, creating, renaming and
 * deleting. It also checks how each route answers bad input and failing saves. Most tests start
 * from kStored written as chats.json and compare answers byte for byte with the compact forms
 * kFirst and kSecond. The deletion tests also check that only the conversation's own attachment
 * folder goes, and only when the id has the runtime's form.
 */
#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/json_reader.h"
#include "base/time.h"
#include "common/files.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using testing::TestApp;

// The body that every successful rename and delete answers with.
constexpr std::string_view kOK = "{\"ok\":true}\n";

// Builds the JSON error body the routes answer with, trailing newline included; the text is
// inserted without escaping, so only texts without quotes or backslashes fit.
std::string errorBody(std::string_view text) {
  return "{\"error\":\"" + std::string(text) + "\"}\n";
}

// Two stored conversations, the second updated later; "…05Z" is older than
// "…05.5Z" even though it sorts after it as text.
constexpr std::string_view kStored = R"({
  "aaaaaaaaaaaaaaaaaaaaaaaa": {
    "id": "aaaaaaaaaaaaaaaaaaaaaaaa",
    "title": "第一 \u003c1\u003e",
    "model": "qwen3-8b",
    "created_at": "2026-01-02T03:04:05Z",
    "updated_at": "2026-01-02T03:04:05Z",
    "messages": [
      {
        "id": "cccccccccccccccccccccccc",
        "role": "user",
        "content": "问",
        "created_at": "2026-01-02T03:04:05Z"
      }
    ]
  },
  "bbbbbbbbbbbbbbbbbbbbbbbb": {
    "id": "bbbbbbbbbbbbbbbbbbbbbbbb",
    "title": "第二",
    "model": "gemma",
    "created_at": "2026-01-02T03:04:05.5Z",
    "updated_at": "2026-01-02T03:04:05.5Z",
    "messages": []
  }
})";

constexpr std::string_view kFirst =
    R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaa","title":"第一 \u003c1\u003e","model":"qwen3-8b",)"
    R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z",)"
    R"("messages":[{"id":"cccccccccccccccccccccccc","role":"user","content":"问",)"
    R"("created_at":"2026-01-02T03:04:05Z"}]})";
// Listed before kFirst because its update is half a second later.
constexpr std::string_view kSecond =
    R"({"id":"bbbbbbbbbbbbbbbbbbbbbbbb","title":"第二","model":"gemma",)"
    R"("created_at":"2026-01-02T03:04:05.5Z","updated_at":"2026-01-02T03:04:05.5Z",)"
    R"("messages":[]})";

// An app config whose home starts with kStored as chats.json.
TestApp::Config withStored() {
  TestApp::Config config;
  config.files = {{"chats.json", std::string(kStored)}};
  return config;
}

TEST(ChatRoutes, ListAndGet) {
  {
    // A home with no chats.json lists an empty array.
    TestApp empty;
    auto r = empty.call("GET", "/v1/chats");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"chats\":[]}\n");
    EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
    // Listing alone never creates chats.json.
    EXPECT_FALSE(common::fileExists(empty.home() + "/chats.json"));
  }
  TestApp app(withStored());
  auto list = app.call("GET", "/v1/chats");
  EXPECT_EQ(list.status, 200);
  // The newest update comes first: kSecond, then kFirst.
  EXPECT_EQ(list.body, "{\"chats\":[" + std::string(kSecond) + "," + std::string(kFirst) + "]}\n");

  auto one = app.call("GET", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(one.status, 200);
  // A single conversation is answered with a trailing newline.
  EXPECT_EQ(one.body, std::string(kFirst) + "\n");

  auto missing = app.call("GET", "/v1/chats/dddddddddddddddddddddddd");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, errorBody("会话不存在"));
}

TEST(ChatRoutes, AListOfMegabytesReadsAsEncodedEachTime) {
  // Long enough to leave the response's buffer and go out as one chunk.
  const std::string content(size_t{3} * 1024 * 1024, 'x');
  std::string stored(kStored);
  // "\"问\"" is 5 bytes, two quotes plus the character's three UTF-8 bytes, so the replace swaps
  // exactly the quoted content.
  stored.replace(stored.find("\"问\""), 5, "\"" + content + "\"");
  TestApp::Config config;
  config.files = {{"chats.json", stored}};
  TestApp app(config);
  std::string first(kFirst);
  first.replace(first.find("\"问\""), 5, "\"" + content + "\"");
  const std::string want = "{\"chats\":[" + std::string(kSecond) + "," + first + "]}\n";
  // Repeated lists must give the same bytes each time.
  for (int round = 0; round < 3; ++round) {
    auto list = app.call("GET", "/v1/chats");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body.size(), want.size()) << round;
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes.
    EXPECT_TRUE(list.body == want) << round;
  }
  auto head = app.call("HEAD", "/v1/chats");
  EXPECT_EQ(head.status, 200);
  // HEAD answers the status with an empty body.
  EXPECT_TRUE(head.body.empty());
  // A change between two lists: the kept buffer holds the new answer whole.
  auto created = app.call("POST", "/v1/chats", "", R"({"model":"m"})");
  ASSERT_EQ(created.status, 201);
  auto after = app.call("GET", "/v1/chats");
  // The new conversation comes first, and its create answer minus the trailing newline is its list
  // form.
  EXPECT_EQ(after.body, "{\"chats\":[" + created.body.substr(0, created.body.size() - 1) + "," +
                            std::string(kSecond) + "," + first + "]}\n");
}

TEST(ChatRoutes, CreateStoresTheModelAsSent) {
  TestApp app;
  struct Case {
    std::string body;
    int status;
    std::string model;  // of a created conversation
  } cases[] = {
      {R"({"model":"qwen3-8b"})", 201, "qwen3-8b"},
      {R"({"Model":"  not-in-catalogue "} trailing)", 201, "  not-in-catalogue "},
      {R"({"model":""})", 400, ""},
      {R"({"model":5})", 400, ""},
      {R"({})", 400, ""},
      {"null", 400, ""},
      {"[\"m\"]", 400, ""},
      {"{\"model\":", 400, ""},
      {"", 400, ""},
  };
  // Counts the cases that created a conversation, for comparison with the stored file at the end.
  size_t created = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // As the cases show, readJSONBody takes "Model" for "model" and ignores text after the object,
    // and the model is stored untrimmed.
    auto r = app.call("POST", "/v1/chats", "", c.body);
    ASSERT_EQ(r.status, c.status);
    if (c.status != 201) {
      EXPECT_EQ(r.body, errorBody("请选择模型"));
      continue;
    }
    ++created;
    auto doc = base::json::parseDocument(r.body);
    ASSERT_TRUE(doc.ok()) << r.body;
    const std::string id = (*doc)["id"].get<std::string>();
    const std::string at = (*doc)["created_at"].get<std::string>();
    // A created id has the runtime's form and is 24 characters long.
    EXPECT_TRUE(base::isRuntimeID(id) && id.size() == 24) << id;
    EXPECT_TRUE(base::parseRFC3339(at).ok()) << at;
    // A new conversation has the default title, a created_at equal to its updated_at, and no
    // messages.
    const std::string want =
        "{\"id\":\"" + id + "\",\"title\":\"新会话\",\"model\":" + common::json::encode(c.model) +
        ",\"created_at\":\"" + at + "\",\"updated_at\":\"" + at + "\",\"messages\":[]}\n";
    EXPECT_EQ(r.body, want);
    EXPECT_EQ(app.call("GET", "/v1/chats/" + id).body, want);
  }
  auto stored = common::readFile(app.home() + "/chats.json");
  ASSERT_TRUE(stored.ok());
  auto doc = base::json::parseDocument(*stored);
  ASSERT_TRUE(doc.ok());
  // The stored file holds one entry per created conversation; failed requests add none.
  EXPECT_EQ(doc->size(), created);
}

TEST(ChatRoutes, FailedSaveAnswersTheFileSystemText) {
  TestApp::Config config = withStored();
  // A folder where the temporary file must go makes every save fail.
  config.files.emplace_back("chats.json.tmp/keep", "x");
  TestApp app(config);
  // The answer carries the file system's text, including the full path.
  const std::string text = "open " + app.home() + "/chats.json.tmp: is a directory";
  struct Case {
    std::string method, path, body;
    int status;
  } cases[] = {
      {"POST", "/v1/chats", R"({"model":"m"})", 500},
      {"PATCH", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa", R"({"title":"新名字"})", 404},
      {"DELETE", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa", "", 404},
  };
  const std::string listBefore = app.call("GET", "/v1/chats").body;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = app.call(c.method, c.path, "", c.body);
    // Rename and delete report a failed save as 404, and create reports it as 500.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, errorBody(text));
    // A failed save changes neither the listed conversations nor chats.json, byte for byte.
    EXPECT_EQ(app.call("GET", "/v1/chats").body, listBefore);
    EXPECT_EQ(*common::readFile(app.home() + "/chats.json"), kStored);
  }
}

TEST(ChatRoutes, RenameChecksTheTitleFirst) {
  TestApp app(withStored());
  std::string han60;
  // Sixty copies of a three-byte character make 60 code points but 180 bytes, so the limit counts
  // code points.
  for (int i = 0; i < 60; ++i) han60 += "汉";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    std::string answer;
    std::string title;  // stored afterwards, when the rename went through
  } cases[] = {
      {"trimmed", "aaaaaaaaaaaaaaaaaaaaaaaa", R"({"title":"  新名字\t"})", 200, std::string(kOK),
       "新名字"},
      {"unicode white space", "aaaaaaaaaaaaaaaaaaaaaaaa", "{\"title\":\"\u3000\u00a0名 字\u2029\"}",
       200, std::string(kOK), "名 字"},
      {"60 code points", "aaaaaaaaaaaaaaaaaaaaaaaa", "{\"title\":\" " + han60 + " \"}", 200,
       std::string(kOK), han60},
      {"61 code points", "aaaaaaaaaaaaaaaaaaaaaaaa", "{\"title\":\"" + han60 + "x\"}", 400,
       errorBody("会话名称不能超过 60 个字符"), ""},
      {"a lone surrogate reads as U+FFFD", "aaaaaaaaaaaaaaaaaaaaaaaa", R"({"title":"a\ud800b"})",
       200, std::string(kOK), "a\uFFFDb"},
      {"only white space", "aaaaaaaaaaaaaaaaaaaaaaaa", "{\"title\":\" \\t\u3000\"}", 400,
       errorBody("会话名称不能为空"), ""},
      {"no title", "aaaaaaaaaaaaaaaaaaaaaaaa", "{}", 400, errorBody("会话名称不能为空"), ""},
      {"wrong type", "aaaaaaaaaaaaaaaaaaaaaaaa", R"({"title":7})", 400,
       errorBody("会话名称不能为空"), ""},
      {"not JSON", "aaaaaaaaaaaaaaaaaaaaaaaa", "title", 400, errorBody("会话名称不能为空"), ""},
      {"bad title wins over a missing conversation", "dddddddddddddddddddddddd", R"({"title":" "})",
       400, errorBody("会话名称不能为空"), ""},
      {"too long wins over a missing conversation", "dddddddddddddddddddddddd",
       "{\"title\":\"" + han60 + "x\"}", 400, errorBody("会话名称不能超过 60 个字符"), ""},
      {"missing conversation", "dddddddddddddddddddddddd", R"({"title":"t"})", 404,
       errorBody("会话不存在"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first conversation is read before and after each case to show that a failed rename
    // changes nothing.
    const std::string before = app.call("GET", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa").body;
    auto r = app.call("PATCH", "/v1/chats/" + c.path, "", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    const std::string after = app.call("GET", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa").body;
    if (c.status != 200) {
      EXPECT_EQ(after, before);
      continue;
    }
    auto doc = base::json::parseDocument(after);
    ASSERT_TRUE(doc.ok());
    // The stored title is trimmed, Unicode white space such as U+3000 and U+2029 included, and a
    // lone surrogate is stored as U+FFFD.
    EXPECT_EQ((*doc)["title"], c.title);
    // A rename does not move the conversation in the list.
    EXPECT_EQ((*doc)["updated_at"], "2026-01-02T03:04:05Z");
  }
}

TEST(ChatRoutes, DeleteRemovesTheAttachmentFolder) {
  TestApp::Config config = withStored();
  // Each conversation has a folder under attachments named by its id.
  config.files.emplace_back("attachments/aaaaaaaaaaaaaaaaaaaaaaaa/x.png", "png");
  config.files.emplace_back("attachments/bbbbbbbbbbbbbbbbbbbbbbbb/y.png", "png");
  TestApp app(config);
  const std::string folder = app.home() + "/attachments/aaaaaaaaaaaaaaaaaaaaaaaa";

  auto r = app.call("DELETE", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kOK);
  // The deleted conversation's folder goes, together with its files.
  EXPECT_FALSE(common::fileExists(folder));
  // The other conversation's folder is untouched.
  EXPECT_TRUE(common::fileExists(app.home() + "/attachments/bbbbbbbbbbbbbbbbbbbbbbbb/y.png"));
  EXPECT_EQ(app.call("GET", "/v1/chats").body, "{\"chats\":[" + std::string(kSecond) + "]}\n");
  // The remaining store is rewritten with two-space indentation and no trailing newline.
  EXPECT_EQ(*common::readFile(app.home() + "/chats.json"),
            "{\n  \"bbbbbbbbbbbbbbbbbbbbbbbb\": {\n    \"id\": \"bbbbbbbbbbbbbbbbbbbbbbbb\",\n"
            "    \"title\": \"第二\",\n    \"model\": \"gemma\",\n"
            "    \"created_at\": \"2026-01-02T03:04:05.5Z\",\n"
            "    \"updated_at\": \"2026-01-02T03:04:05.5Z\",\n    \"messages\": []\n  }\n}");

  // A second delete finds nothing and answers 404.
  auto again = app.call("DELETE", "/v1/chats/aaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, errorBody("会话不存在"));
}

// A stored id is only a folder name when it has the runtime's own form: the
// URL's id must never name a folder outside "attachments".
TEST(ChatRoutes, DeleteTouchesNoFolderForAForeignID) {
  TestApp::Config config;
  // Neither id has the runtime's form: one holds "../" and the other is a plain word.
  config.files = {
      {"chats.json", R"({"../victim":{"id":"../victim"},"notes":{"id":"notes"}})"},
      {"victim/keep.txt", "keep"},
      {"attachments/notes/keep.txt", "keep"},
  };
  TestApp app(config);
  // "%2F" decodes to '/', so the path value is "../victim" and the store finds that entry.
  for (const char* path : {"/v1/chats/..%2Fvictim", "/v1/chats/notes"}) {
    SCOPED_TRACE(path);
    auto r = app.call("DELETE", path);
    // Both entries leave the store even though no folder is removed.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOK);
  }
  EXPECT_EQ(app.call("GET", "/v1/chats").body, "{\"chats\":[]}\n");
  // The file outside attachments survives the "../victim" deletion.
  EXPECT_TRUE(common::fileExists(app.home() + "/victim/keep.txt"));
  // "notes" is a plain name but not a runtime id, so its folder also stays.
  EXPECT_TRUE(common::fileExists(app.home() + "/attachments/notes/keep.txt"));
}

}  // namespace
}  // namespace kesto::server
