// Saving "chats.json" is the runtime's hottest disk path: a streaming answer
// rewrites the whole file every 300 ms. The figure that matters is the save of
// a large store against writing the same bytes with one write().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "chats/chat_store.h"
#include "common/files.h"
#include "common/json_writer.h"

namespace {

using kesto::chats::Chat;
using kesto::chats::Message;

constexpr int kChats = 1000;
constexpr int kMessages = 40;

std::string hexID(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%024x", n);
  return buf;
}

// About 250 bytes of mixed text with characters the writer must escape.
std::string sampleText(int n) {
  std::string text = "第" + std::to_string(n) + "条回答：";
  while (text.size() < 240) text += "模型的回答 with <code> & \"quotes\"\n";
  return text;
}

struct Store {
  std::string dir;
  std::string path;
  std::unique_ptr<kesto::chats::chatStore> store;
  std::string bytes;  // the file as the store wrote it
};

Store& sharedStore() {
  static Store* s = [] {
    auto* st = new Store;
    char tmpl[] = "/var/tmp/kesto-chats-bench-XXXXXX";
    st->dir = mkdtemp(tmpl);
    st->path = st->dir + "/chats.json";
    std::map<std::string, Chat> chats;
    for (int c = 0; c < kChats; ++c) {
      Chat chat;
      chat.ID = hexID(c);
      chat.Title = "会话 " + std::to_string(c);
      chat.Model = "qwen3-8b";
      chat.CreatedAt = chat.UpdatedAt = "2026-01-02T03:04:05.123456789Z";
      for (int m = 0; m < kMessages; ++m) {
        Message msg;
        msg.ID = hexID(c * kMessages + m + 1000000);
        msg.Role = m % 2 == 0 ? "user" : "assistant";
        msg.Content = sampleText(m);
        if (m % 2 == 1) {
          msg.Thinking = "思考";
          msg.Model = "qwen3-8b";
        }
        msg.CreatedAt = chat.CreatedAt;
        chat.Messages.push_back(std::move(msg));
      }
      chats.emplace(chat.ID, std::move(chat));
    }
    (void)common::writeFileAtomic(st->path, common::json::encodeIndented(chats));
    st->store = std::move(kesto::chats::newChatStore(st->path).value());
    st->bytes = std::move(common::readFile(st->path).value());
    return st;
  }();
  return *s;
}

// One periodic save of a streaming answer: the last reply of one conversation grows.
void BM_SaveStore(benchmark::State& state) {
  Store& s = sharedStore();
  Message reply = s.store->get(hexID(0))->Messages.back();
  for (auto _ : state) {
    reply.Content.push_back('x');
    if (!s.store->updateMessage(hexID(0), reply).ok()) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
  state.counters["file_MB"] = static_cast<double>(s.bytes.size()) / 1e6;
  const kesto::chats::chatStore::SaveCounts last = s.store->lastSaveCounts();
  state.counters["encoded_MB"] = static_cast<double>(last.encoded) / 1e6;
  state.counters["copied_MB"] = static_cast<double>(last.copied) / 1e6;
}
BENCHMARK(BM_SaveStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes into a file with one write().
void BM_WriteSameBytes(benchmark::State& state) {
  Store& s = sharedStore();
  const std::string path = s.dir + "/plain.json";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 ||
        ::write(fd, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size())) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written durably (fsync of the file and the folder, as every
// save does), to show how much of a save is the disk's own wait.
void BM_WriteSameBytesDurably(benchmark::State& state) {
  Store& s = sharedStore();
  const std::string path = s.dir + "/durable.json";
  for (auto _ : state) {
    if (!common::writeFileAtomic(path, s.bytes).ok()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_WriteSameBytesDurably)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding alone, the part of a save that is the store's own work.
void BM_EncodeStore(benchmark::State& state) {
  Store& s = sharedStore();
  const std::vector<Chat> all = s.store->list();
  for (auto _ : state) {
    std::string out;
    out.reserve(s.bytes.size() + 4096);
    common::json::Writer w(out, 2);
    w.beginObject();
    for (const Chat& c : all) {
      w.key(c.ID);
      writeValue(w, c);
    }
    w.endObject();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_EncodeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
