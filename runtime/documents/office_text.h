// The text of Office Open XML documents (DOCX, PPTX, XLSX), read from the
// XML parts of their ZIP archives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "documents/capped_text.h"
#include "documents/read_budget.h"
#include "documents/zip_archive.h"

namespace kesto::documents {

// Decompressed bytes read from one archive entry.
inline constexpr size_t kEntryMaxBytes = size_t{8} * 1024 * 1024;

// A document's text as far as it is kept: `text` holds at most
// kDocumentMaxBytes bytes after its leading white space; `cut` says more
// text other than white space followed, so the kept text is to be cut with
// its note.
struct ExtractedText {
  std::string text;
  bool cut = false;
};

// Every part read takes its bytes from `budget`. Once that runs out, DOCX
// and PPTX keep the text found so far, as when a part is cut by its own
// limit, and XLSX fails, as when a sheet is; a stop fails any of them with
// the cancellation.
common::Result<ExtractedText> extractDOCX(const ZipArchive& archive, ReadBudget& budget);
common::Result<ExtractedText> extractPPTX(const ZipArchive& archive, ReadBudget& budget);
common::Result<ExtractedText> extractXLSX(const ZipArchive& archive, ReadBudget& budget);

// The entry's number for ordering slides and sheets: the digits left in its
// last path element once everything that is not a digit is removed from
// both ends; 0 when that is empty or not all digits.
int64_t numberedPath(std::string_view name);

// The entries whose names begin with `prefix` and end with ".xml", ordered by
// numberedPath; equal numbers keep their archive order.
std::vector<size_t> numberedEntries(const ZipArchive& archive, std::string_view prefix);

// Appends the character data inside the elements named in `names`, and a
// line feed after each "p" element, until the entry ends, fails or `out` is
// cut; a part that cannot be opened or read gives what was found so far.
void extractXMLParagraphs(const ZipArchive& archive, size_t entry,
                          std::initializer_list<std::string_view> names, CappedText& out,
                          ReadBudget& budget);

// The texts of the shared-string items, completed ones only.
std::vector<std::string> extractSharedStrings(const ZipArchive& archive, size_t entry,
                                              ReadBudget& budget);

// One shared string and whether it is all white space.
struct SharedString {
  std::string text;
  bool blank;
};

// Appends the sheet's cells, tab-separated, with a line feed after each row;
// fails when the part cannot be opened or read to its end.
common::Status extractWorksheet(const ZipArchive& archive, size_t entry,
                                const std::vector<SharedString>& sharedStrings, CappedText& out,
                                ReadBudget& budget);

// Opens one part, charging its opening to `budget`; fails with the budget's
// error when that is spent.
common::Result<ZipEntry> openPart(const ZipArchive& archive, size_t entry, ReadBudget& budget);

}  // namespace kesto::documents
