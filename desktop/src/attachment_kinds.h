// The kinds of file a user may attach, as the picker and the page both name
// them: a lower-case extension, or the whole name for files such as
// "Dockerfile" that have none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::desktop {

// Read as text, or by the runtime's document extractors (pdf and the Office kinds).
inline constexpr std::array<std::string_view, 53> SUPPORTED_TEXT_DOC_KINDS = {
    "txt",  "md",        "markdown",   "csv",   "tsv",  "json", "jsonl", "xml",      "yaml",
    "yml",  "toml",      "ini",        "conf",  "log",  "sql",  "html",  "htm",      "css",
    "scss", "less",      "js",         "jsx",   "ts",   "tsx",  "vue",   "svelte",   "py",
    "go",   "rs",        "java",       "kt",    "kts",  "c",    "h",     "cpp",      "hpp",
    "cs",   "php",       "rb",         "swift", "sh",   "bash", "zsh",   "fish",     "ps1",
    "env",  "gitignore", "dockerfile", "pdf",   "docx", "xlsx", "pptx",  "makefile",
};

inline constexpr std::array<std::string_view, 5> SUPPORTED_IMAGE_KINDS = {"png", "jpg", "jpeg",
                                                                          "webp", "gif"};

// The largest file the picker hands to the page; one byte more is refused.
inline constexpr uint64_t kMaxAttachmentBytes = uint64_t{20} * 1024 * 1024;

// The kind of a file's own name (its last path component): the extension
// after the last "." when there is one and it is valid UTF-8, else the whole
// name without its leading dots (empty when the name is not valid UTF-8);
// ASCII letters lowered. ".env" has no extension and is "env"; "notes." has
// the empty extension and is "".
std::string kindForFileName(std::string_view name);

// Whether `kind` equals an entry of either table.
bool isSupportedKind(std::string_view kind);

// The media type of a lower-case kind; "text/plain" for every other kind.
std::string_view media_type_for_kind(std::string_view kind);

// The dialog filter's extensions: the text kinds, then the image kinds, in
// table order (58 in all).
std::vector<std::string> pickerFilterExtensions();

}  // namespace kesto::desktop
