/*
 * Builds inputs for the document tests: a temporary folder removed with all its contents when it
 * goes out of scope, zip archives written through libzip from name and data pairs, plain files,
 * fixture paths under the folder KESTO_DOCUMENTS_TESTDATA names, and minimal docx and xlsx XML
 * parts, which docxWith packs into a two-entry archive.
 */
#include "server/documents/test_zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kesto::server::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesto-docs-XXXXXX").string();
  // mkdtemp fills the X's in place in pattern's buffer, so path_ takes the name it made.
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void writeZip(const std::string& path, const ZipEntries& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << "zip_open " << code;
  for (const auto& [name, data] : entries) {
    // With freep 0 libzip neither copies nor frees the bytes; they are read at zip_close, while
    // `entries` still holds them.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

std::string readFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT, not ASSERT: a missing file gives an empty string and the test goes on.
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
  return {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", docxBody(body)}};
}

}  // namespace kesto::server::testing
