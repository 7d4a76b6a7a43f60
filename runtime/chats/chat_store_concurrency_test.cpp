// Readers against a store that saves all the time, as the page polls a
// conversation while its answer is being saved. Built on its own so that it
// can run under ThreadSanitizer.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chats/chat_store.h"
#include "common/files.h"
#include "common/json_writer.h"

namespace kesto::chats {
namespace {

// What a reader may see of a conversation being answered: a user turn, then
// an assistant reply whose content and thinking only ever grow together.
void expectWhole(const Chat& chat) {
  ASSERT_LE(chat.Messages.size(), 2u) << chat.ID;
  if (chat.Messages.empty()) return;
  EXPECT_EQ(chat.Messages[0].Role, "user");
  if (chat.Messages.size() < 2) return;
  const Message& reply = chat.Messages[1];
  EXPECT_EQ(reply.Role, "assistant");
  EXPECT_EQ(reply.Content.size(), reply.Thinking.size());
  EXPECT_EQ(reply.Content, std::string(reply.Content.size(), 'a'));
}

TEST(ChatStoreConcurrency, ReadersSeeWholeSavedStatesWhileWritersSave) {
  char tmpl[] = "/tmp/kesto-chats-race-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/chats.json";
  auto opened = newChatStore(path);
  ASSERT_TRUE(opened.ok());
  chatStore& store = **opened;

  constexpr int kWriters = 3;
  constexpr int kSteps = 60;
  std::vector<std::string> ids;
  for (int i = 0; i < kWriters; ++i) ids.push_back(store.create("m")->ID);

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // A copy handed out earlier must not change under later saves.
      std::optional<Chat> kept;
      std::string keptText;
      while (writing.load()) {
        for (const Chat& chat : store.list()) expectWhole(chat);
        // The shared records carry their answer form, encoded from the same state.
        for (const auto& shared : store.listShared()) {
          expectWhole(shared->chat);
          EXPECT_EQ(shared->json, common::json::encode(shared->chat));
        }
        if (auto chat = store.get(ids[static_cast<size_t>(r) % ids.size()])) {
          expectWhole(*chat);
          if (!kept && chat->Messages.size() == 2) {
            kept = std::move(chat);
            keptText = common::json::encode(*kept);
          }
        }
        reads.fetch_add(1);
      }
      if (kept) {
        EXPECT_EQ(common::json::encode(*kept), keptText);
      }
    });
  }

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string& id = ids[static_cast<size_t>(w)];
      Message question{"q" + std::to_string(w), "user", "question", "", "", {}, store.now()};
      Message reply{"r" + std::to_string(w), "assistant", "", "", "", {}, store.now()};
      ASSERT_TRUE(store.append(id, question).ok());
      ASSERT_TRUE(store.append(id, reply).ok());
      for (int step = 1; step <= kSteps; ++step) {
        reply.Content.push_back('a');
        reply.Thinking.push_back('t');
        ASSERT_TRUE(store.updateMessage(id, reply).ok());
        if (step % 10 == 0) {
          ASSERT_TRUE(store.setModel(id, "m" + std::to_string(step)).ok());
          // Conversations come and go beside the ones being answered.
          auto extra = store.create("extra");
          ASSERT_TRUE(extra.ok());
          ASSERT_TRUE(store.rename(extra->ID, "temporary").ok());
          ASSERT_TRUE(store.deleteChat(extra->ID).ok());
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);

  // Memory and file agree at the end, and every writer's last save is there.
  std::map<std::string, Chat> all;
  for (Chat& c : store.list()) all.emplace(c.ID, std::move(c));
  ASSERT_EQ(all.size(), static_cast<size_t>(kWriters));
  for (const auto& [id, chat] : all) {
    ASSERT_EQ(chat.Messages.size(), 2u);
    EXPECT_EQ(chat.Messages[1].Content, std::string(kSteps, 'a'));
    EXPECT_EQ(chat.Model, "m" + std::to_string(kSteps));
  }
  EXPECT_EQ(*common::readFile(path), common::json::encodeIndented(all));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesto::chats
