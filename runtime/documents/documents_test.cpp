// Whole documents through extractDocument: the committed fixtures made by
// office programs, and archives built here for what those programs never write.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"

#include "base/sanitizers.h"
#include "base/spawner.h"
#include "documents/document_reader.h"
#include "documents/testing/test_zip.h"

namespace kesto::documents {
namespace {

using testing::docxWith;
using testing::fixture;
using testing::sheetPart;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntries;

// When KESTO_TEST_BIN is unset the expectation fails the test, but the path falls back to the
// current folder so the fixture can still be built and the other checks still run.
std::string helperPath() {
  const char* bin = std::getenv("KESTO_TEST_BIN");
  EXPECT_NE(bin, nullptr) << "KESTO_TEST_BIN names the folder of kesto-pdf-text";
  return std::string(bin != nullptr ? bin : ".") + "/kesto-pdf-text";
}

class DocumentsTest : public ::testing::Test {
 protected:
  common::Result<std::string> extract(const std::string& path, const std::string& name) {
    return reader_.extractDocument(path, name);
  }
  // Writes the entries to `name` in the test's folder and returns the path. The cases build every
  // archive before any is read, so each needs a file name of its own or a later case would
  // overwrite an earlier one.
  std::string zipFile(const std::string& name, const ZipEntries& entries) {
    const std::string path = dir_.file(name);
    writeZip(path, entries);
    return path;
  }

  base::Spawner spawner_;
  // Declared after spawner_, which it holds by reference, so spawner_ is constructed first.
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

// A failed ASSERT returns only from this function, so the loop goes on to the next case. Streamed
// messages are built only on failure, so error() is read only from a failed result and *got only
// from a successful one.
void expectCase(const Case& c, const common::Result<std::string>& got) {
  SCOPED_TRACE(c.what);
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.text);
  } else {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// The failure text for any document from which no readable text comes, whatever its kind.
constexpr const char* kNoText = "没有提取到可读文字；扫描版 PDF 请转换为图片后上传";

// Each paragraph and each table cell ends on a line of its own, while the runs of one paragraph
// join without a separator.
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

// The presentation has no page 5: a slide without text is left out, yet later slides keep their
// numbers. The workbook's empty second sheet leaves only blank lines between sheets 1 and 3. A
// missing file's failure names the path as it was given.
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
  for (const Case& c : cases) expectCase(c, extract(c.path, c.name));
}

// Minimal XML for the parts: a run holds one text element and a paragraph holds one run.
std::string run(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string para(const std::string& text) { return "<w:p>" + run(text) + "</w:p>"; }
// The slide prefixes are bound to short namespaces; the reader goes by local names, as the docx
// case with unbound prefixes shows.
std::string slide(const std::string& body) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + body +
         "</p:spTree></p:cSld></p:sld>";
}
std::string slidePara(const std::string& text) {
  return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
}
// Items stay in order, so a cell of type "s" with value i refers to items[i].
std::string shared(const std::vector<std::string>& items) {
  std::string out = "<sst xmlns=\"s\">";
  for (const auto& i : items) out += "<si><t>" + i + "</t></si>";
  return out + "</sst>";
}
// An empty type leaves out the t attribute, which makes the cell a plain value.
std::string cell(const std::string& type, const std::string& value) {
  return "<c" + (type.empty() ? "" : " t=\"" + type + "\"") + "><v>" + value + "</v></c>";
}
std::string inlineCell(const std::string& text) {
  return "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
// A document type declaration that defines entity b as ten uses of a. The cases show that none of
// these entities is expanded: a docx part that uses one ends there, a sheet that uses one fails,
// and a part that never uses them reads normally.
const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
// More than the 8 MiB that are read of one entry, none of it text.
const std::string kFiller = "<w:x a=\"" + std::string(9 * 1024 * 1024, 'f') + "\"/>";

// Docx and pptx parts keep the text read before any damage, while a damaged or oversized sheet
// fails the whole workbook.
TEST_F(DocumentsTest, BuiltArchives) {
  const std::string docx = testing::readFileOrDie(fixture("document.docx"));
  const std::string truncated = dir_.file("truncated.docx");
  // Half of the fixture's bytes lose the ZIP end-of-central-directory record, which sits at the
  // end of the file, so the archive does not open at all.
  writeFile(truncated, docx.substr(0, docx.size() / 2));
  // Page numbers count slides in the order of their file numbers, so slide10.xml is page 3 here
  // after slide1 and slide2, and rels and layout parts are ignored. A shared index of +1 reads as
  // 1, an index past the list or a negative one gives the index as text, and phonetic runs stay
  // with the rich text.
  const Case cases[] = {
      {"truncated archive", truncated, "a.docx", "", "解析文件失败: zip: Not a zip archive"},
      {"docx without its main part", zipFile("a.docx", {{"word/other.xml", "<x/>"}}), "a.docx", "",
       "解析文件失败: DOCX 缺少正文"},
      {"the main part's name is case-sensitive",
       zipFile("b.docx", {{"Word/Document.xml", testing::docxBody(para("x"))}}), "b.docx", "",
       "解析文件失败: DOCX 缺少正文"},
      {"docx without text runs", zipFile("c.docx", docxWith("<w:p/><w:p/>")), "c.docx", "",
       kNoText},
      {"runs join, tabs and breaks add nothing",
       zipFile("d.docx", docxWith("<w:p>" + run("a") + "<w:r><w:tab/><w:t>b</w:t><w:br/></w:r>" +
                                  run("c") + "</w:p>" + para("next"))),
       "d.docx", "abc\nnext", ""},
      {"alternate content comes out twice",
       zipFile("e.docx", docxWith("<w:p><w:r><mc:AlternateContent xmlns:mc=\"m\"><mc:Choice>" +
                                  run("框") + "</mc:Choice><mc:Fallback>" + run("框") +
                                  "</mc:Fallback></mc:AlternateContent></w:r></w:p>")),
       "e.docx", "框框", ""},
      {"invalid XML keeps the text before it",
       zipFile("f.docx", docxWith(para("before") + "<w:p><w:t>bro</w:x>")), "f.docx", "before\nbro",
       ""},
      {"a main part past 8 MiB gives its first 8 MiB",
       zipFile("g.docx", docxWith(para("start") + kFiller + para("late"))), "g.docx", "start", ""},
      {"an entity that a declaration defines is unknown: the part ends there",
       zipFile("h.docx", {{"word/document.xml", kLaughs + "<w:p><w:t>&b;</w:t></w:p>"}}), "h.docx",
       "", kNoText},
      {"a declaration whose entities are never used leaves the text",
       zipFile("h2.docx", {{"word/document.xml", kLaughs + "<w:document xmlns:w=\"u\"><w:body>" +
                                                     para("hello") + "</w:body></w:document>"}}),
       "h2.docx", "hello", ""},
      {"unbound prefixes are read by their local names",
       zipFile("i.docx",
               {{"word/document.xml", "<x:document><x:p><x:t>hello</x:t></x:p></x:document>"}}),
       "i.docx", "hello", ""},
      {"slides by number, an empty first slide keeps its place",
       zipFile("a.pptx", {{"ppt/slides/slide10.xml", slide(slidePara("Ten"))},
                          {"ppt/slides/slide1.xml", slide("")},
                          {"ppt/slides/slide2.xml", slide(slidePara("Two") + slidePara("二"))},
                          {"ppt/slides/_rels/slide3.xml.rels", "<r/>"},
                          {"ppt/slideLayouts/slideLayout1.xml", slide(slidePara("layout"))}}),
       "a.pptx", "[第 2 页]\nTwo\n二\n\n[第 3 页]\nTen", ""},
      {"a damaged slide keeps its text before the damage",
       zipFile("b.pptx", {{"ppt/slides/slide1.xml", slide(slidePara("ok")) + "<"},
                          {"ppt/slides/slide2.xml", "<p:sld><a:p><a:t>half</a:t><a:t>x</a:p>"}}),
       "b.pptx", "[第 1 页]\nok\n\n[第 2 页]\nhalfx", ""},
      {"a presentation without text", zipFile("c.pptx", {{"ppt/slides/slide1.xml", slide("")}}),
       "c.pptx", "", kNoText},
      {"cell types, gaps and rows",
       zipFile("a.xlsx",
               {{"xl/sharedStrings.xml",
                 "<sst><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r>"
                 "<rPh><t>ふ</t></rPh></si></sst>"},
                {"xl/worksheets/sheet1.xml",
                 sheetPart("<row><c/>" + cell("", "x") + "<c/>" + cell("", "y") + "</row>" +
                           "<row>" + cell("s", "0") + cell("s", "1") + cell("s", "+1") +
                           cell("s", "7") + cell("s", "-1") + "</row><row/>" + "<row>" +
                           cell("b", "1") + cell("e", "#DIV/0!") + "<c><f>A1*2</f><v>4</v></c>" +
                           inlineCell("内联") + "</row>")}}),
       "a.xlsx", "[工作表 1]\nx\t\ty\nplain\trichふ\trichふ\t7\t-1\n\n1\t#DIV/0!\t4\t内联", ""},
      {"without shared strings a shared cell gives its index",
       zipFile("b.xlsx",
               {{"xl/worksheets/sheet1.xml", sheetPart("<row>" + cell("s", "3") + "</row>")}}),
       "b.xlsx", "[工作表 1]\n3", ""},
      {"damaged shared strings keep the completed items",
       zipFile("c.xlsx",
               {{"xl/sharedStrings.xml", "<sst><si><t>one</t></si><si><t>two</t></si><si><t>thr"},
                {"xl/worksheets/sheet1.xml", sheetPart("<row>" + cell("s", "0") + cell("s", "1") +
                                                       cell("s", "2") + "</row>")}}),
       "c.xlsx", "[工作表 1]\none\ttwo\t2", ""},
      {"a damaged sheet fails the workbook",
       zipFile("d.xlsx",
               {{"xl/worksheets/sheet1.xml", sheetPart("<row>" + cell("", "1") + "</row>")},
                {"xl/worksheets/sheet2.xml", "<worksheet><row></worksheet>"}}),
       "d.xlsx", "", "解析文件失败: XML syntax error on line 1: mismatched tag"},
      {"a sheet past 8 MiB fails the workbook",
       zipFile("e.xlsx", {{"xl/worksheets/sheet1.xml",
                           sheetPart("<row>" + cell("", "1") + "</row>" + kFiller)}}),
       "e.xlsx", "", "解析文件失败: XML syntax error on line 1: unexpected EOF"},
      {"a sheet that uses an entity its declaration defines fails the workbook",
       zipFile("f.xlsx", {{"xl/worksheets/sheet1.xml",
                           kLaughs + "<worksheet><sheetData><row><c><v>&b;</v></c></row>"
                                     "</sheetData></worksheet>"}}),
       "f.xlsx", "", "解析文件失败: XML syntax error on line 1: undefined entity"},
      {"junk after a sheet's root is not part of it",
       zipFile("g.xlsx", {{"xl/worksheets/sheet1.xml",
                           sheetPart("<row>" + cell("", "1") + "</row>") + "<junk"}}),
       "g.xlsx", "[工作表 1]\n1", ""},
  };
  // In the 8 MiB docx case the 9 MiB filler pushes "late" past the part's first 8 MiB, so only
  // "start" comes back. The same cut in a sheet leaves tags unclosed and fails the workbook.
  for (const Case& c : cases) expectCase(c, extract(c.path, c.name));
}

// One value of /proc/self/status, in KiB.
long statusKiB(const std::string& key) {
  // Matching key plus ":" picks only that key, not a longer one that starts with it. std::stol
  // skips the spaces after the colon and stops at the " kB" unit. A result of -1 means the key was
  // not found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Memory that reading takes, measured in a child process of its own so that
// nothing else this test binary did counts: the peak while the document is
// read, and what stays resident after.
TEST_F(DocumentsTest, NestingCostsNoMoreThanThePartItIsWrittenIn) {
  if (base::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
  // Elements opened one inside the other until the 8 MiB that are read of
  // the part end among their closing tags: a file of a few kilobytes.
  constexpr size_t kDepth = 2700000;
  // The part opens 2,700,000 elements at 3 bytes each, about 8.1 MB, which is under the 8,388,608
  // bytes that are read. So the paragraph "deep" is read, and the cut falls among the 4-byte
  // closing tags.
  std::string part = "<w:document xmlns:w=\"u\"><w:body>" + para("before");
  // Each level adds 7 bytes, "<a>" and "</a>"; the 256 covers the wrapping tags and the two
  // paragraphs.
  part.reserve(kDepth * 7 + 256);
  for (size_t i = 0; i < kDepth; ++i) part += "<a>";
  part += para("deep");
  for (size_t i = 0; i < kDepth; ++i) part += "</a>";
  part += "</w:body></w:document>";
  const std::string path = zipFile("deep.docx", {{"word/document.xml", part}});
  // Gives back the part's memory before the fork, since the archive on disk is all the child
  // needs.
  part = std::string();

  // The child reports through a pipe because test failures inside a forked child would not reach
  // the parent's results.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const long residentBefore = statusKiB("VmRSS");
    // Writing 5 to clear_refs resets the peak resident size VmHWM to the current one, so the peak
    // read afterwards counts only the extraction.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long peakBefore = statusKiB("VmHWM");
    const common::Result<std::string> got = extract(path, "deep.docx");
    // The report is the extracted text or the failure text, a newline, then the peak growth and
    // the resident growth in KiB.
    const std::string report = (got.ok() ? *got : got.error().message()) + "\n" +
                               std::to_string(statusKiB("VmHWM") - peakBefore) + " " +
                               std::to_string(statusKiB("VmRSS") - residentBefore);
    // _exit skips the exit handlers and the test framework's teardown in the child, so only the
    // parent reports.
    ssize_t ignored = ::write(fds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  // The text itself holds newlines, so the last one splits it from the two numbers.
  const size_t line = report.rfind('\n');
  ASSERT_NE(line, std::string::npos) << report;
  // Getting "before\ndeep" back shows the innermost paragraph was reached despite the nesting.
  EXPECT_EQ(report.substr(0, line), "before\ndeep");
  // Both stay at -1 when the numbers cannot be parsed, so a report without numbers fails the peak
  // check.
  long peakGrowth = -1, keptAfter = -1;
  std::istringstream(report.substr(line + 1)) >> peakGrowth >> keptAfter;
  EXPECT_GE(peakGrowth, 0) << report;
  EXPECT_LT(peakGrowth, 64 * 1024) << "KiB at the peak";
  EXPECT_LT(keptAfter, 8 * 1024) << "KiB still resident after";
}

// Reading stops once the kept text is complete, and the answer is the one the
// whole text would give.
TEST_F(DocumentsTest, LongDocumentsGiveTheCutOfTheirWholeText) {
  // Each case keeps, beside its archive, the whole text a full read would give. The reader's
  // answer must equal the cut of that trimmed text even though it stops reading early. 3000 slides
  // of about 40 bytes each go well past 65536 bytes.
  ZipEntries slides;
  std::string wholeDeck;
  for (int i = 1; i <= 3000; ++i) {
    const std::string text = "幻灯片 " + std::to_string(i) + " slide text";
    slides.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", slide(slidePara(text))});
    wholeDeck += "\n[第 " + std::to_string(i) + " 页]\n" + text + "\n";
  }

  std::string blankParagraphs;
  // 100000 empty paragraphs give 100000 leading newlines. Once trimmed away, they must not use up
  // the 65536 bytes that belong to the 5000 real paragraphs.
  for (int i = 0; i < 100000; ++i) blankParagraphs += "<w:p/>";
  std::string longParagraphs;
  std::string wholeDocx;
  for (int i = 0; i < 5000; ++i) {
    longParagraphs += para("第 " + std::to_string(i) + " 段 paragraph");
    wholeDocx += "第 " + std::to_string(i) + " 段 paragraph\n";
  }

  // One long shared string in every cell: far more text than the archive holds.
  const std::string big(1 << 20, 'x');
  // Ideographic spaces: three bytes each, so the cut falls short of the cap.
  std::string blank;
  for (int i = 0; i < (1 << 18); ++i) blank += "\xE3\x80\x80";
  std::string manyCells;
  // 5000 cells each name the 1 MiB shared string, about 5000 MiB of text from a small archive; the
  // whole text lists only two copies, which already pass the cut.
  for (int i = 0; i < 5000; ++i) manyCells += cell("s", "0");
  std::string manyBlankCells;
  // These cells name item 1, which is only white space. With text after them, the cut keeps that
  // white space and adds its note. With nothing after, trimming removes it all and the answer is
  // the short text uncut. Either way the reader must read past the cut to tell the two apart, and
  // the whole texts list only as many blanks as the cut can reach.
  for (int i = 0; i < 5000; ++i) manyBlankCells += cell("s", "1");

  const struct {
    const char* what;
    std::string path;
    std::string name;
    std::string whole;  // the whole text, before trimming and cutting
  } cases[] = {
      {"a presentation of 3000 slides", zipFile("long.pptx", slides), "long.pptx", wholeDeck},
      {"leading blank paragraphs", zipFile("long.docx", docxWith(blankParagraphs + longParagraphs)),
       "long.docx", std::string(100000, '\n') + wholeDocx},
      {"a shared string repeated in every cell",
       zipFile("bomb.xlsx",
               {{"xl/sharedStrings.xml", shared({big, blank})},
                {"xl/worksheets/sheet1.xml", sheetPart("<row>" + manyCells + "</row>")}}),
       "bomb.xlsx", "\n[工作表 1]\n" + big + "\t" + big},
      {"white space past the cut, then more text",
       zipFile("blank.xlsx",
               {{"xl/sharedStrings.xml", shared({big, blank})},
                {"xl/worksheets/sheet1.xml",
                 sheetPart("<row>" + inlineCell("ab") + manyBlankCells + "</row>")},
                {"xl/worksheets/sheet2.xml", sheetPart("<row>" + inlineCell("b") + "</row>")}}),
       "blank.xlsx", "\n[工作表 1]\nab\t" + blank + "\t" + blank + "\n[工作表 2]\nb\n"},
      {"white space past the cut, nothing after",
       zipFile("tail.xlsx", {{"xl/sharedStrings.xml", shared({big, blank})},
                             {"xl/worksheets/sheet1.xml",
                              sheetPart("<row>" + inlineCell("ab") + manyBlankCells + "</row>")}}),
       "tail.xlsx", "\n[工作表 1]\nab\t" + blank + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const common::Result<std::string> got = extract(c.path, c.name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, truncateDocument(common::trimSpace(c.whole)));
  }
}

// Sheet 1 alone passes the cut, yet the unterminated sheet 2 still fails the workbook, so sheets
// after the cut are still parsed.
TEST_F(DocumentsTest, EverySheetIsReadAfterTheCut) {
  const std::string big(1 << 20, 'x');
  const std::string path = zipFile(
      "late.xlsx", {{"xl/worksheets/sheet1.xml", sheetPart("<row>" + inlineCell(big) + "</row>")},
                    {"xl/worksheets/sheet2.xml", "<worksheet><sheetData>"}});
  const common::Result<std::string> got = extract(path, "late.xlsx");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "解析文件失败: XML syntax error on line 1: unexpected EOF");
}

}  // namespace
}  // namespace kesto::documents
