// The prompt is built anew before every answer: 200 stored messages with ten
// 64 KiB documents are trimmed each time. The documents' text is taken from
// the files for the first answer and kept for the next ones; the two
// benchmarks are those two cases.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/spawner.h"
#include "common/files.h"
#include "documents/document_reader.h"
#include "server/prompt.h"

namespace {

using namespace kesto;

struct Conversation {
  Conversation() {
    char tmpl[] = "/tmp/kesto-prompt-bench-XXXXXX";
    home = mkdtemp(tmpl);
    std::string doc;
    while (doc.size() < 64 * 1024) doc += "本地模型的长文档，第一段。 The quick brown fox.\n";
    for (int i = 0; i < 200; ++i) {
      chats::Message m;
      m.ID = std::to_string(i);
      m.Role = i % 2 == 0 ? "user" : "assistant";
      m.Content = std::string(400, 'x') + "问题与回答";
      if (i % 20 == 0) {
        const std::string path = "attachments/c/doc" + std::to_string(i) + ".txt";
        (void)common::writeFileAtomic(home + "/" + path, doc);
        m.Attachments.push_back(
            {"doc.txt", "text/plain", static_cast<int64_t>(doc.size()), "document", path});
      }
      messages.push_back(std::move(m));
    }
  }
  ~Conversation() { std::filesystem::remove_all(home); }
  std::string home;
  std::vector<chats::Message> messages;
};

void BM_BuildAndTrimPrompt(benchmark::State& state, bool keptText) {
  Conversation conv;
  base::Spawner spawner;
  const documents::DocumentReader reader(spawner, "kesto-pdf-text");
  documents::DocumentTextCache kept(reader);
  for (auto _ : state) {
    documents::DocumentTextCache fresh(reader);
    auto built = server::buildPromptMessages(conv.home, conv.messages, keptText ? kept : fresh);
    auto trimmed = server::trimContextMessages(built->messages, 32768);
    benchmark::DoNotOptimize(trimmed);
  }
}
BENCHMARK_CAPTURE(BM_BuildAndTrimPrompt, first_answer, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildAndTrimPrompt, later_answers, true)->Unit(benchmark::kMillisecond);

}  // namespace
