// Whole documents through extractDocument: the committed fixtures made by
// office programs, and archives built here for what those programs never write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/spawner.h"
#include "server/documents/document_reader.h"
#include "server/documents/test_zip.h"

namespace kesto::server {
namespace {

using testing::docxWith;
using testing::fixture;
using testing::sheetPart;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntries;

// Reads the helper's folder from KESTO_TEST_BIN; when it is unset the EXPECT records a failure but
// the fixture is still built with ".", giving "./kesto-pdf-text", while KESTO_TEST_BIN=/out/bin
// gives "/out/bin/kesto-pdf-text".
std::string helperPath() {
  const char* bin = std::getenv("KESTO_TEST_BIN");
  EXPECT_NE(bin, nullptr) << "KESTO_TEST_BIN names the folder of kesto-pdf-text";
  return std::string(bin != nullptr ? bin : ".") + "/kesto-pdf-text";
}

// Each test gets a fresh fixture: one spawner, one reader built on it, and a temporary folder that
// is removed with the fixture.
class DocumentsTest : public ::testing::Test {
 protected:
  // The stored file and its name are passed apart, and the reader goes by `name`, not by the
  // file's content, as the "Makefile" and "notes.pdf" cases below show.
  base::Result<std::string> extract(const std::string& path, const std::string& name) {
    return reader_.extractDocument(path, name);
  }
  // Writes the archive into the test's folder and returns its path; a fatal failure inside
  // writeZip returns only from writeZip, so the path comes back even then.
  std::string zipFile(const std::string& name, const ZipEntries& entries) {
    const std::string path = dir_.file(name);
    writeZip(path, entries);
    return path;
  }

  base::Spawner spawner_;
  // Declared after spawner_, so it is built after the spawner it is given and destroyed before it.
  DocumentReader reader_{spawner_, helperPath()};
  TempDir dir_;
};

struct Case {
  const char* what;
  std::string path;
  std::string name;
  std::string text;   // expected text, when `error` is empty
  std::string error;  // expected failure text
};

// The ASSERTs here end only this call, so a failing case lets the table's loop go on to the next
// one; SCOPED_TRACE tags each failure with `what`.
void expectCase(const Case& c, const base::Result<std::string>& got) {
  SCOPED_TRACE(c.what);
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.text);
  } else {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// Expected error message for a PDF that yields no text, such as the scanned fixture.
constexpr const char* kNoText = "没有提取到可读文字；扫描版 PDF 请转换为图片后上传";

// Table cells come out one per line here, while the PDF layout below puts each row's two cells on
// one line.
const char* const kDocxText =
    "季度报告 Quarterly Report\n"
    "本季度销售额增长了百分之十二。Sales grew by twelve percent this quarter.\n"
    "这一段分成几个文字块 split into several runs.\n"
    "地区\nRegion\n华东\nEast\n"
    "第二页：结论。Page two: conclusions.";

// The library's layout keeps a blank line between paragraphs.
const char* const kPdfText =
    "季度报告 Quarterly Report\n"
    "本季度销售额增长了百分之十二。Sales grew by twelve percent this quarter.\n\n"
    "这一段分成几个文字块 split into several runs.\n\n"
    "地区 Region\n华东 East\n"
    "第二页：结论。Page two: conclusions.";

TEST_F(DocumentsTest, CommittedFixtures) {
  const Case cases[] = {
      {"markdown", fixture("notes.md"), "notes.md",
       "# 笔记 Notes\n\n- 第一条：本地运行。\n- Second: runs locally.", ""},
      {"GBK bytes become one U+FFFD per run", fixture("gbk.txt"), "gbk.txt",
       // C4 B1 of the GBK bytes happens to be valid UTF-8 (U+0131).
       "GBK \xEF\xBF\xBD\xC4\xB1\xEF\xBF\xBD", ""},
      {"the name decides, not the stored file", fixture("notes.md"), "Makefile",
       "# 笔记 Notes\n\n- 第一条：本地运行。\n- Second: runs locally.", ""},
      {"docx paragraphs, runs and table cells", fixture("document.docx"), "报告.docx", kDocxText,
       ""},
      {"pptx slides in numeric order, an empty one keeps its place", fixture("presentation.pptx"),
       "deck.pptx",
       "[第 1 页]\n第一张幻灯片\nFirst slide\n\n"
       "[第 2 页]\n第二张：要点\nSecond slide: key points\n\n"
       "[第 3 页]\nSlide three\n\n[第 4 页]\nSlide four\n\n"
       "[第 6 页]\nSlide six\n\n[第 7 页]\nSlide seven\n\n[第 8 页]\nSlide eight\n\n"
       "[第 9 页]\nSlide nine\n\n"
       "[第 10 页]\n第十张：谢谢\nTenth slide: thank you",
       ""},
      {"xlsx shared strings, numbers, cached formula, boolean, empty sheet",
       fixture("workbook.xlsx"), "book.xlsx",
       "[工作表 1]\n产品\tUnits\tPrice\n苹果\t12\t2.5\n合计\t24\t1\n\n\n"
       "[工作表 3]\nx\ty",
       ""},
      {"xlsx inline strings", fixture("inline-strings.xlsx"), "inline.xlsx",
       "[工作表 1]\n名称\tName\t3\n内联字符串\tinline string\t4.5", ""},
      {"pdf pages in order", fixture("document.pdf"), "document.pdf", kPdfText, ""},
      {"pdf with an empty user password", fixture("encrypted-open.pdf"), "open.pdf", kPdfText, ""},
      {"pdf with a real password", fixture("encrypted-locked.pdf"), "locked.pdf", "",
       "解析文件失败: pdf: the document is encrypted and needs a password"},
      {"scanned pdf", fixture("scanned.pdf"), "scan.pdf", "", kNoText},
      {"not a document kind", fixture("notes.md"), "notes.txt.bak", "", "暂不支持该文件格式"},
      {"pdf that is not one", fixture("notes.md"), "notes.pdf", "",
       "解析文件失败: pdf: not a PDF document, or a damaged one"},
      {"docx that is no archive", fixture("notes.md"), "notes.docx", "",
       "解析文件失败: zip: Not a zip archive"},
      {"missing text file", fixture("missing.txt"), "missing.txt", "",
       "解析文件失败: open " + fixture("missing.txt") + ": no such file or directory"},
      {"missing pdf", fixture("missing.pdf"), "missing.pdf", "",
       "解析文件失败: open " + fixture("missing.pdf") + ": no such file or directory"},
  };
  // Runs every case, even after a failure, and checks either the exact text or the exact error
  // message.
  for (const Case& c : cases) expectCase(c, extract(c.path, c.name));
}

}  // namespace
}  // namespace kesto::server
