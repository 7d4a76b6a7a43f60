/*
 * Checks shared by the document fuzz targets, and a builder of stored ZIP archives in memory. Any
 * broken rule ends the run through fail, which prints the rule and traps so that the fuzzer
 * records a crash.
 */
#include "documents/fuzz/fuzz_support.h"

#include <zip.h>

#include <cstdio>

#include "common/utf8.h"

namespace kesto::documents::fuzz {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "document fuzz check failed: %s\n", what);
  __builtin_trap();
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void checkText(std::string_view text) {
  if (!common::isValidUTF8(text)) fail("text is not valid UTF-8");
  // 64 KiB and the 43-byte note.
  if (text.size() > 65579) fail("text longer than a document keeps");
}

void checkAnswer(const common::Result<std::string>& answer) {
  if (answer.ok()) {
    checkText(*answer);
    // A success whose text is only white space breaks the check.
    if (common::trimSpace(*answer).empty()) fail("empty text returned as success");
    return;
  }
  const std::string& m = answer.error().message();
  // Besides the two fixed messages, a failure must start with the parse-failure prefix.
  if (m != "暂不支持该文件格式" && m != "没有提取到可读文字；扫描版 PDF 请转换为图片后上传" &&
      !startsWith(m, "解析文件失败: ")) {
    fail("unexpected failure text");
  }
}

void checkOfficeArchive(std::string_view bytes, OfficeExtractor extract) {
  common::Result<ZipArchive> archive = ZipArchive::openBytes(bytes);
  if (!archive.ok()) return;
  ReadBudget budget;
  common::Result<ExtractedText> text = extract(*archive, budget);
  if (text.ok()) checkText(text->text);
}

// zip_source_keep lets the in-memory source survive zip_close, which writes the archive into it;
// the source is then opened and read out in 64 KiB chunks. Entries are stored uncompressed, and a
// later entry of the same name replaces an earlier one. Entry bytes are not copied, so they are
// read from `entries` at zip_close.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

}  // namespace kesto::documents::fuzz
