/*
 * Builds test inputs on disk: a temporary folder removed with its object, archives written entry
 * by entry through libzip, and a hand-assembled archive in which several entries share one
 * deflated stream. writeSharedStreamZip deflates `data` once, writes one local header with the
 * stream, then one central entry per name with offset 0, then the end record, and saves the bytes
 * through writeFile. The helpers report through gtest assertions, so a failed ASSERT returns from
 * the helper only and the calling test goes on.
 */
#include "documents/testing/test_zip.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kesto::documents::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesto-docs-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string;
  // on failure path_ keeps the unreplaced pattern.
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeZip(const std::string& path, const ZipEntries& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << "zip_open " << code;
  for (const auto& [name, data] : entries) {
    // With freep 0 libzip neither copies nor frees the buffer, so `entries` must stay alive until
    // zip_close, which is where the data is read and compressed.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

namespace {

// Zip fields are little-endian: put32 of 0x04034b50 writes the bytes 50 4b 03 04.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or checksum, which is what zip method
  // 8 stores.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound sizes the output so that a single Z_FINISH call completes the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void writeSharedStreamZip(const std::string& path, const std::vector<std::string>& names,
                          const std::string& data) {
  ASSERT_FALSE(names.empty());
  const std::string packed = rawDeflate(data);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // The fields that a local header and a central entry share, from the
  // version needed to the name's length.
  auto common = [&](std::string& out, const std::string& name) {
    put16(out, 20);    // version needed
    put16(out, 0);     // flags
    put16(out, 8);     // deflated
    put16(out, 0);     // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);  // extra field
  };
  std::string zip;
  put32(zip, 0x04034b50);
  common(zip, names[0]);
  zip += names[0];
  zip += packed;
  // The central directory starts right after the one local entry, and the end record stores this
  // offset.
  const uint32_t directoryAt = static_cast<uint32_t>(zip.size());
  for (const std::string& name : names) {
    put32(zip, 0x02014b50);
    put16(zip, 20);  // made by
    common(zip, name);
    put16(zip, 0);  // comment
    put16(zip, 0);  // disk
    put16(zip, 0);  // internal attributes
    put32(zip, 0);  // external attributes
    put32(zip, 0);  // every entry's data is the first entry's
    zip += name;
  }
  // Each central entry is 46 fixed bytes plus its name, so two names of 17 bytes give 126.
  const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directoryAt;
  put32(zip, 0x06054b50);
  // Both disk numbers are zero, and the next two fields give the entry count on this disk and in
  // total; put16 keeps only the low 16 bits of each count.
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint32_t>(names.size()));
  put16(zip, static_cast<uint32_t>(names.size()));
  put32(zip, directorySize);
  put32(zip, directoryAt);
  // This is the length of the archive comment, which is empty.
  put16(zip, 0);
  writeFile(path, zip);
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  // Checking good() after the write also catches a file that failed to open.
  ASSERT_TRUE(out.good()) << path;
}

std::string readFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Because this is an EXPECT, a failed open marks the test failed but the read still goes on.
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return std::string(KESTO_DOCUMENTS_TESTDATA) + "/" + name;
}

std::string docxBody(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

std::string sheetPart(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

ZipEntries docxWith(const std::string& body) {
  // The content-types part here is a bare placeholder element.
  return {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", docxBody(body)}};
}

}  // namespace kesto::documents::testing
