// The page's files, embedded in the program by the asset-table tool: each
// file Brotli-compressed, with the script hashes the security policy needs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace framework {

struct Asset {
  std::string_view path;  // URL path, "/index.html"
  const unsigned char* data;
  std::size_t size;  // compressed bytes
  // "'sha256-...'" of each non-empty inline script (HTML assets only).
  std::span<const std::string_view> inlineScriptHashes;
};

struct AssetTable {
  std::span<const Asset> assets;
  // "'sha256-...'" of every script asset; they apply to every HTML document.
  std::span<const std::string_view> scriptHashes;
};

// The asset for an exact path, or null.
const Asset* findAsset(const AssetTable& table, std::string_view path);

// The asset a request path is served from: the path itself, then the path
// with ".html", then "/index.html", so the page's own routes survive a reload.
const Asset* resolveAsset(const AssetTable& table, std::string_view path);

// The asset's original bytes.
common::Result<std::string> decompressAsset(const Asset& asset);

// The media type for a path by its extension; "application/octet-stream"
// when unknown.
std::string_view mediaTypeFor(std::string_view path);

bool isHtml(std::string_view path);

// The policy text with the table's script hashes (and the document's own
// inline-script hashes) added to the sources of script-src.
std::string policyForDocument(std::string_view policy, const AssetTable& table,
                              const Asset& document);

}  // namespace framework
