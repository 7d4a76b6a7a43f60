// The JSON writer is on every answer line and every save of the chat file.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace {

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "模型的回答 with <markup> & \"quotes\"\n";
  return text;
}

void BM_EncodeText(benchmark::State& state) {
  const std::string text = sampleText();
  for (auto _ : state) {
    std::string out;
    kesto::base::json::appendQuoted(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeText);

void BM_EncodeStreamLine(benchmark::State& state) {
  for (auto _ : state) {
    auto line = kesto::base::json::encodeLine(
        kesto::base::json::MapObject().set("type", "message").set("content", std::string("你好")));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeStreamLine);

void BM_EncodeIndentedMap(benchmark::State& state) {
  std::map<std::string, std::vector<std::string>> doc;
  for (int i = 0; i < 100; ++i) doc["id" + std::to_string(i)] = std::vector<std::string>(20, sampleText());
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = kesto::base::json::encodeIndented(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeIndentedMap);

}  // namespace
