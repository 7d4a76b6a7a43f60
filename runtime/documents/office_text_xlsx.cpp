/*
 * Pulls a workbook's text. The shared-string table is read first, with each string flagged as
 * blank or not. Every numbered sheet is then read in order into its own CappedText, sized to the
 * room left after its header. WorksheetHandler writes cells tab-separated and rows line by line,
 * looking up shared-string cells in the table. Unlike the DOCX and PPTX paths, a sheet that fails
 * to open or read fails the whole workbook.
 */
#include <charconv>
#include <string>

#include "common/utf8.h"
#include "documents/document_text.h"
#include "documents/office_text.h"
#include "documents/xml_reader.h"

namespace kesto::documents {
namespace {

// An item's text is every "t" run inside one "si" joined together. The item is kept only when its
// "si" closes, so an item cut off by damage is dropped.
class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(std::vector<std::string>& out) : out_(out) {}

  void startElement(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      item_.clear();
      open_ = true;
    } else if (name == "t" && open_) {
      collecting_ = true;
    }
  }
  void endElement(std::string_view name) override {
    if (name == "t") {
      collecting_ = false;
    } else if (name == "si") {
      out_.push_back(std::move(item_));
      item_.clear();
      open_ = false;
    }
  }
  void characters(std::string_view text) override {
    if (collecting_) item_ += text;
  }

 private:
  std::vector<std::string>& out_;
  std::string item_;
  bool open_ = false;
  bool collecting_ = false;
};

// A base-10 integer with an optional sign, the whole text.
bool parseIndex(std::string_view text, int64_t& n) {
  // One leading plus is removed, so "+5" parses, while a second plus, as in "++5", is refused. A
  // minus is left to from_chars, and the caller refuses negative indices.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}

// Collects each cell's type attribute and the text of its "v" or "t" children, then writes the
// cell when it closes; type_ and value_ are cleared at the start of every cell.
class WorksheetHandler : public XmlHandler {
 public:
  WorksheetHandler(const std::vector<SharedString>& shared, CappedText& out)
      : shared_(shared), out_(out) {}

  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    if (name == "c") {
      type_.clear();
      value_.clear();
      attributes.forEach([this](std::string_view attr, std::string_view value) {
        if (attr == "t") type_ += value;
      });
      inCell_ = true;
    } else if ((name == "v" || name == "t") && inCell_) {
      inValue_ = true;
    }
  }
  void endElement(std::string_view name) override {
    if (name == "v" || name == "t") {
      inValue_ = false;
    } else if (name == "c") {
      // The tab follows the text so far, not the cell's column.
      if (out_.size() > 0 && out_.lastByte() != '\n') out_.append("\t");
      int64_t index = 0;
      // A shared-string cell whose index parses and lies inside the table gets that string.
      // Anything else is written as its raw text, so index 7 against a table of two strings writes
      // "7".
      if (type_ == "s" && parseIndex(value_, index) && index >= 0 &&
          static_cast<uint64_t>(index) < shared_.size()) {
        const SharedString& s = shared_[static_cast<size_t>(index)];
        out_.append(s.text, s.blank);
      } else {
        out_.append(value_);
      }
      inCell_ = false;
    } else if (name == "row") {
      // Each row ends a line, so a row with cells 1 and 2 gives "1\t2\n".
      out_.append("\n");
    }
  }
  void characters(std::string_view text) override {
    if (inValue_) value_ += text;
  }

 private:
  const std::vector<SharedString>& shared_;
  CappedText& out_;
  std::string type_;
  std::string value_;
  bool inCell_ = false;
  bool inValue_ = false;
};

}  // namespace

std::vector<std::string> extractSharedStrings(const ZipArchive& archive, size_t entry,
                                              ReadBudget& budget) {
  std::vector<std::string> out;
  common::Result<ZipEntry> stream = openPart(archive, entry, budget);
  // When the part cannot be opened the table is empty, and every shared-string cell then falls
  // back to its index text.
  if (!stream.ok()) return out;
  SharedStringsHandler handler(out);
  // A damaged part keeps the strings completed before the damage.
  (void)readXml(*stream, kEntryMaxBytes, handler, budget);
  return out;
}

common::Status extractWorksheet(const ZipArchive& archive, size_t entry,
                                const std::vector<SharedString>& sharedStrings, CappedText& out,
                                ReadBudget& budget) {
  common::Result<ZipEntry> stream = openPart(archive, entry, budget);
  if (!stream.ok()) return stream.error();
  WorksheetHandler handler(sharedStrings, out);
  // Unlike shared strings and slides, a read that fails, through damage or an exhausted budget,
  // goes back to the caller.
  return readXml(*stream, kEntryMaxBytes, handler, budget);
}

common::Result<ExtractedText> extractXLSX(const ZipArchive& archive, ReadBudget& budget) {
  std::vector<SharedString> shared;
  // Shared strings are read before any sheet, so their bytes come out of the budget first.
  if (const std::optional<size_t> entry = archive.find("xl/sharedStrings.xml")) {
    for (std::string& text : extractSharedStrings(archive, *entry, budget)) {
      const bool blank = common::trimSpace(text).empty();
      shared.push_back(SharedString{std::move(text), blank});
    }
  }
  CappedText doc(kDocumentMaxBytes, true);
  int64_t position = 0;
  // Every sheet is read even once the kept text is complete: a sheet that
  // fails fails the whole workbook.
  for (size_t entry : numberedEntries(archive, "xl/worksheets/sheet")) {
    ++position;
    const std::string header = "\n[工作表 " + std::to_string(position) + "]\n";
    CappedText sheet(doc.roomAfter(header), false);
    if (common::Status status = extractWorksheet(archive, entry, shared, sheet, budget);
        !status.ok()) {
      // For example, three sheets of 60000 bytes fit a budget of three parts plus their openings,
      // but a fourth sheet's opening overruns it and this returns the budget error.
      return status.error();
    }
    if (!sheet.hasNonSpace()) continue;
    doc.append(header);
    doc.append(sheet.kept());
    if (sheet.cut()) {
      doc.markCut();
    } else if (sheet.full()) {
      // The white space that did not fit still stands before what follows.
      doc.markFull();
    }
    // This line feed follows the line feed of the sheet's last row, leaving a blank line before
    // the next header.
    doc.append("\n");
  }
  if (budget.stopped()) return budget.error();
  return ExtractedText{doc.kept(), doc.cut()};
}

}  // namespace kesto::documents
