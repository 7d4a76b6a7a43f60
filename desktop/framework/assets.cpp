/*
 * Looks up, decompresses and types the embedded assets, and builds each HTML document's
 * Content-Security-Policy. Lookup is a linear scan by exact path. resolveAsset adds a directory
 * index, an ".html" suffix and an "/index.html" fallback on top of that scan. Asset bytes are
 * Brotli streams, decoded in fixed chunks into one string.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace framework {

const Asset* findAsset(const AssetTable& table, std::string_view path) {
  for (const Asset& asset : table.assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// For example, "/docs/" becomes "/docs/index.html", and "/about" tries "/about" then
// "/about.html". Anything else unmatched gets "/index.html", so the result is null only when the
// table lacks "/index.html".
const Asset* resolveAsset(const AssetTable& table, std::string_view path) {
  std::string wanted(path.empty() ? "/" : path);
  if (wanted.back() == '/') wanted += "index.html";
  if (const Asset* a = findAsset(table, wanted)) return a;
  if (const Asset* a = findAsset(table, wanted + ".html")) return a;
  return findAsset(table, "/index.html");
}

common::Result<std::string> decompressAsset(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return common::Internal("asset decoder: out of memory");
  std::string out;
  // A 64 KiB stack buffer, reused each round.
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer;
  std::size_t availableIn = asset.size;
  const std::uint8_t* nextIn = asset.data;
  BrotliDecoderResult result;
  do {
    std::size_t availableOut = buffer.size();
    std::uint8_t* nextOut = buffer.data();
    // All input is offered at once. The loop repeats while the decoder reports a full output
    // buffer, and each round appends what it produced.
    result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut,
                                           nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Any result other than success is reported, including needing more input, which here means the
  // data ended early.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return common::Internal("asset " + std::string(asset.path) + " is not valid Brotli data");
  }
  return out;
}

std::string_view mediaTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},
      {".svg", "image/svg+xml"},    {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  // An extension counts only after the last '/', so "/a.b/c" has none and gets
  // application/octet-stream.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    if (ext.size() == suffix.size()) {
      bool same = true;
      for (std::size_t i = 0; i < ext.size() && same; ++i) {
        // Only A to Z are lowered, so ".PNG" matches ".png".
        const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] + 32) : ext[i];
        same = c == suffix[i];
      }
      if (same) return type;
    }
  }
  return "application/octet-stream";
}

bool isHtml(std::string_view path) { return mediaTypeFor(path) == "text/html"; }

std::string policyForDocument(std::string_view policy, const AssetTable& table,
                              const Asset& document) {
  std::string extra;
  // The table's hashes come first, then the document's inline hashes, each preceded by one space.
  for (std::string_view h : table.scriptHashes) (extra += ' ') += h;
  for (std::string_view h : document.inlineScriptHashes) (extra += ' ') += h;
  // With no hashes the policy comes back unchanged.
  if (extra.empty()) return std::string(policy);

  // Directives are separated by ';'; the hashes join the script-src one.
  std::string out;
  std::size_t start = 0;
  // Only a directive whose first word is exactly script-src gets the hashes. Without one, the
  // policy's text comes back unchanged and the hashes are dropped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    std::size_t lead = directive.find_first_not_of(' ');
    std::string_view name = lead == std::string_view::npos ? "" : directive.substr(lead);
    // The name is the directive's first word. For example, " script-src 'self'" gives
    // "script-src".
    name = name.substr(0, name.find(' '));
    out += directive;
    if (name == "script-src") {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += extra;
    }
    // A trailing ';' survives. For example, "a;" yields "a", then ';', then an empty last
    // directive.
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace framework
