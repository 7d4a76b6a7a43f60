// The cuts and the frame that a document's text gets on its way into a prompt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesto::documents {

// Bytes of extracted text that a document keeps.
inline constexpr size_t kDocumentMaxBytes = 65536;

// `text` when it holds at most kDocumentMaxBytes bytes; else its longest
// valid UTF-8 prefix of at most that many bytes and the note
// "\n\n[附件内容过长，已在本机截断]".
std::string truncateDocument(std::string_view text);

// The cut of truncateDocument whatever the length of `text`: for a caller that
// knows the text went on past the part it holds.
std::string cutDocument(std::string_view text);

// The block for one document in a prompt: the text, cut to 12,288 code points
// with both notes when longer, between a header naming the file and an end line.
std::string documentPrompt(std::string_view name, std::string_view text);

// `text` with each run of bytes that are not valid UTF-8 replaced by one U+FFFD.
std::string replaceInvalidRuns(std::string_view text);

}  // namespace kesto::documents
