// Cutting a text to a number of code points, with the note that tells the
// model the rest was left out. Shared by the document block and by the
// trimming of the newest message of a prompt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesto::documents {

// The note that follows a cut: 22 code points, 58 bytes.
inline constexpr std::string_view kShortenedNote = "\n\n[为适配本地模型上下文，剩余内容未发送]";

// `text` when it holds at most `max` code points (an invalid byte counts as
// one); else its first max - 24 code points and kShortenedNote when max is
// above 24, or its first `max` code points alone when max is 24 or less.
std::string truncateRunes(std::string_view text, size_t max);

}  // namespace kesto::documents
