// What every document fuzz target checks of an answer, and archives made in
// memory so that XML can be fuzzed as the part of a document.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "documents/office_text.h"

namespace kesto::documents::fuzz {

// Traps unless `text` is valid UTF-8 and within what a document may return.
void checkText(std::string_view text);
// Traps unless the answer is a text as above or one of the failure texts.
void checkAnswer(const common::Result<std::string>& answer);

// Opens `bytes` as an archive and extracts it with `extract`; traps unless the
// extractor gives a text as checkText wants or a failure.
using OfficeExtractor = common::Result<ExtractedText> (*)(const ZipArchive&, ReadBudget&);
void checkOfficeArchive(std::string_view bytes, OfficeExtractor extract);

// A stored (uncompressed) ZIP archive of the entries, in order.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kesto::documents::fuzz
