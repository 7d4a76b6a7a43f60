// The JSON writer is on every answer line and every save of the chat file;
// the record reader reads every request body, up to the send route's 60 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record_reader.h"
#include "common/json_writer.h"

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
    common::json::appendQuoted(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeText);

void BM_EncodeStreamLine(benchmark::State& state) {
  for (auto _ : state) {
    auto line = common::json::encodeLine(
        common::json::MapObject().set("type", "message").set("content", std::string("你好")));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeStreamLine);

void BM_EncodeIndentedMap(benchmark::State& state) {
  std::map<std::string, std::vector<std::string>> doc;
  for (int i = 0; i < 100; ++i)
    doc["id" + std::to_string(i)] = std::vector<std::string>(20, sampleText());
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = common::json::encodeIndented(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeIndentedMap);

// The send route's body, as its route reads it.
struct Upload {
  std::string Name, MediaType, Data;
};
void describeFields(kesto::base::json::RecordFields& f, Upload& out) {
  f.field("name", out.Name).field("media_type", out.MediaType).field("data", out.Data);
}
struct SendBody {
  std::string Content, Model;
  std::optional<Upload> Attachment;
  std::vector<Upload> Attachments;
};
void describeFields(kesto::base::json::RecordFields& f, SendBody& out) {
  f.field("content", out.Content)
      .field("model", out.Model)
      .field("attachment", out.Attachment)
      .field("attachments", out.Attachments, 7);
}

constexpr size_t kBodyBytes = size_t{60} * 1024 * 1024 - 256;

// Bodies of 60 MiB, by the shape of what fills them.
std::string sendBody(int shape) {
  std::string fill;
  switch (shape) {
    case 0:  // a text of invalid UTF-8 under a key nobody reads
      return R"({"padding":")" + std::string(kBodyBytes, '\xff') + "\"}";
    case 1:  // lone surrogate escapes under a key nobody reads
      while (fill.size() < kBodyBytes) fill += "\\ud800";
      return R"({"padding":")" + fill + "\"}";
    case 2:  // invalid UTF-8 as the text
      return R"({"content":")" + std::string(kBodyBytes, '\xff') + "\"}";
    case 3:  // one upload as large as the body
      return R"({"content":"x","attachments":[{"name":"a.txt","media_type":"text/plain","data":")" +
             std::string(kBodyBytes, 'A') + "\"}]}";
    case 5:  // millions of empty uploads
      fill = R"({"content":"x","attachments":[{})";
      while (fill.size() < kBodyBytes) fill += ",{}";
      return fill + "]}";
    default:  // a flat list of numbers under a key nobody reads
      fill = R"({"padding":[0)";
      while (fill.size() < kBodyBytes) fill += ",0";
      return fill + "]}";
  }
}

// Read as the route reads it: piece by piece, as it comes off the socket.
void BM_ReadSendBody(benchmark::State& state) {
  const std::string body = sendBody(static_cast<int>(state.range(0)));
  constexpr size_t kSocketPiece = size_t{64} * 1024;
  for (auto _ : state) {
    size_t at = 0;
    const kesto::base::json::ReadPiece read = [&](char* into, size_t room) {
      const size_t n = std::min({room, kSocketPiece, body.size() - at});
      std::memcpy(into, body.data() + at, n);
      at += n;
      return common::Result<size_t>(n);
    };
    SendBody out;
    if (!kesto::base::json::readRecordPieces(read, out).ok()) state.SkipWithError("not read");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSendBody)
    ->ArgName("shape")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
