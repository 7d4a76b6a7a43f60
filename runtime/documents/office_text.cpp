/*
 * Pulls the text out of DOCX and PPTX archives, and provides the part ordering and opening that
 * the XLSX code shares. Every part goes through openPart, which charges the shared ReadBudget, and
 * readXml then streams it into a ParagraphHandler that copies character data into a CappedText.
 * PPTX reads its slides in numberedEntries order, each into its own CappedText sized to the room
 * left after the slide's header, and keeps only slides with text other than white space.
 */
#include "documents/office_text.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/utf8.h"
#include "documents/document_text.h"
#include "documents/xml_reader.h"

namespace kesto::documents {
namespace {

bool contains(std::initializer_list<std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// It keeps a depth count rather than a flag, so elements of a collected name nested inside one
// another stay collected until the outermost one closes.
class ParagraphHandler : public XmlHandler {
 public:
  ParagraphHandler(std::initializer_list<std::string_view> names, CappedText& out)
      : names_(names), out_(out) {}

  void startElement(std::string_view name, const XmlAttributes&) override {
    if (contains(names_, name)) ++depth_;
  }
  void endElement(std::string_view name) override {
    if (contains(names_, name) && depth_ > 0) --depth_;
    // The line feed goes out at the end of every "p" element, whether or not it lies inside a
    // collected element.
    if (name == "p") out_.append("\n");
  }
  void characters(std::string_view text) override {
    if (depth_ > 0) out_.append(text);
  }
  // Past the cut nothing changes what the document keeps.
  bool satisfied() const override { return out_.cut(); }

 private:
  std::initializer_list<std::string_view> names_;
  CappedText& out_;
  int depth_ = 0;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

ExtractedText finish(const CappedText& doc) { return ExtractedText{doc.kept(), doc.cut()}; }

}  // namespace

// For example, "ppt/slides/slide12.xml" becomes "slide12.xml", then "12.xml", then "12", which
// gives 12. "slide1a2.xml" leaves "1a2", where from_chars stops early, so it gives 0, as does a
// number too large for int64_t. A leading minus is removed as a non-digit, so the result is never
// negative.
int64_t numberedPath(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!name.empty() && !isDigit(name.front())) name.remove_prefix(1);
  while (!name.empty() && !isDigit(name.back())) name.remove_suffix(1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return 0;
  return n;
}

std::vector<size_t> numberedEntries(const ZipArchive& archive, std::string_view prefix) {
  std::vector<std::pair<int64_t, size_t>> found;
  const std::vector<std::string>& names = archive.names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (startsWith(names[i], prefix) && endsWith(names[i], ".xml")) {
      found.emplace_back(numberedPath(names[i]), i);
    }
  }
  // Equal numbers keep their archive order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> order;
  order.reserve(found.size());
  for (const auto& f : found) order.push_back(f.second);
  return order;
}

common::Result<ZipEntry> openPart(const ZipArchive& archive, size_t entry, ReadBudget& budget) {
  // The stop is checked first, so a cancelled read reports the cancellation. The opening fee is
  // charged before the entry is touched, and a failed take leaves the budget exhausted, so error()
  // then names the byte limit.
  if (budget.stopped() || !budget.take(kPartOpenBytes)) return budget.error();
  return archive.openEntry(entry);
}

void extractXMLParagraphs(const ZipArchive& archive, size_t entry,
                          std::initializer_list<std::string_view> names, CappedText& out,
                          ReadBudget& budget) {
  common::Result<ZipEntry> stream = openPart(archive, entry, budget);
  if (!stream.ok()) return;
  ParagraphHandler handler(names, out);
  // A damaged part gives the text before the damage.
  (void)readXml(*stream, kEntryMaxBytes, handler, budget);
}

common::Result<ExtractedText> extractDOCX(const ZipArchive& archive, ReadBudget& budget) {
  const std::optional<size_t> body = archive.find("word/document.xml");
  if (!body) return common::InvalidArgument("DOCX 缺少正文");
  CappedText doc(kDocumentMaxBytes, true);
  extractXMLParagraphs(archive, *body, {"t"}, doc, budget);
  // Only a stop fails the document; a spent budget keeps what was read.
  if (budget.stopped()) return budget.error();
  return finish(doc);
}

common::Result<ExtractedText> extractPPTX(const ZipArchive& archive, ReadBudget& budget) {
  CappedText doc(kDocumentMaxBytes, true);
  int64_t position = 0;
  for (size_t entry : numberedEntries(archive, "ppt/slides/slide")) {
    // position counts every numbered entry, including skipped ones, so a slide without text leaves
    // a gap: text on only the first and third slides gives headers 1 and 3.
    ++position;
    // The rest of a long presentation cannot change what is kept.
    if (doc.cut()) break;
    // What the budget allowed is the presentation's text.
    if (budget.spent()) break;
    const std::string header = "\n[第 " + std::to_string(position) + " 页]\n";
    CappedText slide(doc.roomAfter(header), true);
    extractXMLParagraphs(archive, entry, {"t"}, slide, budget);
    if (!slide.hasNonSpace()) continue;
    doc.append(header);
    // A cut slide is copied untrimmed and ends the presentation, passing its cut on to the
    // document.
    if (slide.cut()) {
      doc.append(slide.kept());
      doc.markCut();
      break;
    }
    doc.append(common::trimSpace(slide.kept()));
    doc.append("\n");
  }
  if (budget.stopped()) return budget.error();
  return finish(doc);
}

}  // namespace kesto::documents
