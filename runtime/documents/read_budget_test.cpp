// What one document may cost: every part of an archive draws on one budget
// of decompressed bytes, and a stop ends the reading of any kind.
#include "documents/read_budget.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "base/spawner.h"
#include "common/utf8.h"
#include "documents/document_reader.h"
#include "documents/office_text.h"
#include "documents/testing/test_zip.h"

namespace kesto::documents {
namespace {

using testing::TempDir;
using testing::writeFile;
using testing::writeSharedStreamZip;
using testing::writeZip;

std::string helperPath() {
  const char* bin = std::getenv("KESTO_TEST_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/kesto-pdf-text";
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i) + ".xml");
  return names;
}

// A part of exactly `size` bytes: `head`, then blanks inside a comment.
std::string paddedPart(const std::string& head, const std::string& tail, size_t size) {
  const size_t fixed = head.size() + tail.size() + 7;  // "<!--" and "-->"
  return head + "<!--" + std::string(size - fixed, ' ') + "-->" + tail;
}

std::string slides(int count, int from = 1) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    text += "\n[第 " + std::to_string(i) + " 页]\nx\n";
  }
  return text;
}

// With the cost of its opening, a part of this size takes 8 MiB of the
// budget: sixteen of them take all of it.
constexpr size_t kPart = size_t{8} * 1024 * 1024 - kPartOpenBytes;

TEST(ReadBudgetTest, HostileArchivesEndWithinTheBudget) {
  TempDir dir;
  // 20,000 entries that all point at one stream of some 8 MiB: a file of a
  // few megabytes that would decompress to 160 GB.
  const std::string sheet = paddedPart("<worksheet><sheetData><row><c><v>1</v></c></row>",
                                       "</sheetData></worksheet>", kPart);
  const std::string book = dir.file("bomb.xlsx");
  writeSharedStreamZip(book, numbered("xl/worksheets/sheet", 20000), sheet);
  const std::string deck = dir.file("bomb.pptx");
  writeSharedStreamZip(deck, numbered("ppt/slides/slide", 20000),
                       paddedPart("<p:sld><a:p><a:t>x</a:t></a:p>", "</p:sld>", kPart));

  base::Spawner spawner;
  DocumentReader reader(spawner, helperPath());
  // A workbook fails as when a sheet is cut by its own limit.
  const common::Result<std::string> fromBook = reader.extractDocument(book, "bomb.xlsx");
  ASSERT_FALSE(fromBook.ok());
  EXPECT_EQ(fromBook.error().message(),
            "解析文件失败: document parts decompress to more than 128 MiB");
  // A presentation keeps the slides read until the budget ran out: sixteen
  // parts of 8 MiB each, the cost of opening them included.
  const common::Result<std::string> fromDeck = reader.extractDocument(deck, "bomb.pptx");
  ASSERT_TRUE(fromDeck.ok()) << fromDeck.error().message();
  EXPECT_EQ(*fromDeck, std::string(common::trimSpace(slides(16))));
}

TEST(ReadBudgetTest, EveryPartOfADocumentDrawsOnOneBudget) {
  TempDir dir;
  constexpr size_t kSmall = 60000;
  const std::string sheet = paddedPart("<worksheet><sheetData><row><c><v>1</v></c></row>",
                                       "</sheetData></worksheet>", kSmall);
  const std::string slide = paddedPart("<p:sld><a:p><a:t>x</a:t></a:p>", "</p:sld>", kSmall);
  const std::string strings = paddedPart("<sst><si><t>s</t></si>", "</sst>", kSmall);
  const std::string body =
      paddedPart("<w:document><w:p><w:t>x</w:t></w:p>", "</w:document>", kSmall);
  // Room for three parts and their openings.
  const size_t budget = 3 * (kSmall + kPartOpenBytes);
  const std::string budgetText =
      "document parts decompress to more than " + std::to_string(budget) + " bytes";

  std::vector<std::pair<std::string, std::string>> threeSheets, fourSheets, twoAndStrings;
  std::vector<std::pair<std::string, std::string>> fourSlides;
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    if (i <= 3) threeSheets.push_back({"xl/worksheets/sheet" + n + ".xml", sheet});
    fourSheets.push_back({"xl/worksheets/sheet" + n + ".xml", sheet});
    fourSlides.push_back({"ppt/slides/slide" + n + ".xml", slide});
  }
  twoAndStrings = {{"xl/sharedStrings.xml", strings},
                   {"xl/worksheets/sheet1.xml", sheet},
                   {"xl/worksheets/sheet2.xml", sheet},
                   {"xl/worksheets/sheet3.xml", sheet}};
  // Leading white space is never kept.
  const std::string sheetText = "[工作表 1]\n1\n\n\n[工作表 2]\n1\n\n\n[工作表 3]\n1\n\n";

  using Extract = common::Result<ExtractedText> (*)(const ZipArchive&, ReadBudget&);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    Extract extract;
    std::string text;   // kept text, when `error` is empty
    std::string error;  // expected failure
  } cases[] = {
      {"three sheets fit", threeSheets, extractXLSX, sheetText, ""},
      {"a fourth sheet fails the workbook", fourSheets, extractXLSX, "", budgetText},
      {"the shared strings count as a part", twoAndStrings, extractXLSX, "", budgetText},
      {"a presentation keeps the slides that fit", fourSlides, extractPPTX, slides(3).substr(1),
       ""},
      {"a main part keeps what fit", {{"word/document.xml", body}}, extractDOCX, "x\n", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("case" + std::to_string(i) + ".zip");
    writeZip(path, c.entries);
    common::Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok());
    ReadBudget spend(c.extract == extractDOCX ? kSmall / 2 : budget);
    const common::Result<ExtractedText> got = c.extract(*archive, spend);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->text, c.text);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ReadBudgetTest, AStopEndsTheReadingOfEveryKind) {
  TempDir dir;
  const std::string text = dir.file("a.txt");
  writeFile(text, "文字");
  const std::string docx = dir.file("a.docx");
  writeZip(docx, testing::docxWith("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
  const std::string xlsx = dir.file("a.xlsx");
  writeZip(xlsx, {{"xl/worksheets/sheet1.xml", testing::sheetPart("<row><c><v>1</v></c></row>")}});
  const std::string pptx = dir.file("a.pptx");
  writeZip(pptx, {{"ppt/slides/slide1.xml", "<p:sld><a:p><a:t>x</a:t></a:p></p:sld>"}});
  base::Spawner spawner;
  DocumentReader reader(spawner, helperPath());
  std::stop_source stopped;
  stopped.request_stop();
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {text, "a.txt"},
           {docx, "a.docx"},
           {xlsx, "a.xlsx"},
           {pptx, "a.pptx"},
           {testing::fixture("document.pdf"), "a.pdf"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(reader.extractDocument(path, name).ok());
    const common::Result<std::string> got = reader.extractDocument(path, name, stopped.get_token());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(common::ErrorKind::kCancelled));
    EXPECT_EQ(got.error().message(), "context canceled");
  }
}

TEST(ReadBudgetTest, AStopEndsAPdfHelperThatHangs) {
  TempDir dir;
  const std::string helper = dir.file("hang");
  writeFile(helper, "#!/bin/sh\nexec /bin/sleep 60\n");
  ::chmod(helper.c_str(), 0700);
  base::Spawner spawner;
  // Without the stop the helper would be killed at its time limit, with the
  // failure that says so.
  DocumentReader reader(spawner, helper, PdfLimits{131072, std::chrono::milliseconds(60000)});
  std::stop_source stop;
  auto extraction = std::async(std::launch::async, [&] {
    return reader.extractDocument(testing::fixture("document.pdf"), "a.pdf", stop.get_token());
  });
  stop.request_stop();
  const common::Result<std::string> got = extraction.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "context canceled");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kesto::documents
