#include "documents/document_kind.h"

#include <array>
#include <string>

#include "common/utf8.h"

namespace kesto::documents {
namespace {

constexpr std::array<std::string_view, 48> textDocumentExtensions = {
    ".txt",  ".md",     ".markdown", ".csv",  ".tsv",  ".json", ".jsonl",     ".xml",
    ".yaml", ".yml",    ".toml",     ".ini",  ".conf", ".log",  ".sql",       ".html",
    ".htm",  ".css",    ".scss",     ".less", ".js",   ".jsx",  ".ts",        ".tsx",
    ".vue",  ".svelte", ".py",       ".go",   ".rs",   ".java", ".kt",        ".kts",
    ".c",    ".h",      ".cpp",      ".hpp",  ".cs",   ".php",  ".rb",        ".swift",
    ".sh",   ".bash",   ".zsh",      ".fish", ".ps1",  ".env",  ".gitignore", ".dockerfile",
};

constexpr std::array<std::string_view, 2> textDocumentNames = {"dockerfile", "makefile"};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Lower case for matching against the ASCII tables above. Full Unicode
// lower-casing maps exactly two non-ASCII letters to ASCII ones (KELVIN SIGN
// to k, LATIN CAPITAL LETTER I WITH DOT ABOVE to i); they are folded here too,
// so "x.\u212Ats" is the same kind as "x.kts" while every other non-ASCII
// character keeps a name out of the tables.
std::string lowerForMatch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const common::DecodedRune d = common::decodeRune(text);
    if (d.rune == 0x212A) {
      out.push_back('k');
    } else if (d.rune == 0x130) {
      out.push_back('i');
    } else if (d.rune >= 'A' && d.rune <= 'Z') {
      out.push_back(static_cast<char>(d.rune - 'A' + 'a'));
    } else {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

// The last element by Windows path rules: both separators count, trailing
// ones are ignored and a drive designation is dropped.
std::string_view baseName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.remove_prefix(2);
  }
  while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
  size_t start = name.size();
  while (start > 0 && !isSeparator(name[start - 1])) --start;
  return name.substr(start);
}

// From the last "." of the last element to the end; empty without one.
std::string_view extension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (isSeparator(c)) break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view entry : set) {
    if (entry == value) return true;
  }
  return false;
}

}  // namespace

DocumentKind documentKind(std::string_view name) {
  const std::string ext = lowerForMatch(extension(name));
  const std::string base = lowerForMatch(baseName(name));
  if (contains(textDocumentExtensions, ext) || contains(textDocumentNames, base)) {
    return DocumentKind::kPlainText;
  }
  if (ext == ".pdf") return DocumentKind::kPDF;
  if (ext == ".docx") return DocumentKind::kDOCX;
  if (ext == ".pptx") return DocumentKind::kPPTX;
  if (ext == ".xlsx") return DocumentKind::kXLSX;
  return DocumentKind::kNone;
}

bool isSupportedDocument(std::string_view name) {
  return documentKind(name) != DocumentKind::kNone;
}

}  // namespace kesto::documents
