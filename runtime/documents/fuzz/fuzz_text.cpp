// Any bytes as a plain-text document and through the cuts: valid UTF-8 out,
// within the limits, and the prompt block always framed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/spawner.h"
#include "common/utf8.h"
#include "documents/document_reader.h"
#include "documents/fuzz/fuzz_support.h"
#include "documents/truncate_runes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesto::documents;
  // The spawner and reader are made once and kept across runs. Only a .txt name is read, so the
  // PDF helper path is never used.
  static kesto::base::Spawner* spawner = new kesto::base::Spawner;
  static DocumentReader* reader = new DocumentReader(*spawner, "/nonexistent");
  static const std::string path = [] {
    char pattern[] = "/tmp/kesto-text-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(pattern);
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const common::Result<std::string> text = reader->extractDocument(path, "input.txt");
  fuzz::checkAnswer(text);
  if (text.ok()) {
    const std::string block = documentPrompt("a.txt", *text);
    // A prompt block holds at most 12288 code points of text plus its framing and notes, and 104
    // more code points are allowed for those.
    if (common::runeCount(block) > 12288 + 64 + 40) __builtin_trap();
  }
  // The first byte picks max from 0 to 255, so runs fall on both sides of 24, the point above
  // which the note is added.
  const size_t max = size > 0 ? data[0] : 0;
  const std::string cut = truncateRunes(bytes, max);
  const size_t runes = common::runeCount(bytes);
  // Within max the bytes must come back unchanged. Over it, the cut must have max − 2 code points
  // when a note is added and exactly max otherwise.
  if (runes <= max ? cut != bytes : common::runeCount(cut) != (max > 24 ? max - 2 : max)) {
    __builtin_trap();
  }
  if (truncateDocument(replaceInvalidRuns(bytes)).size() > 65579) __builtin_trap();
  return 0;
}
