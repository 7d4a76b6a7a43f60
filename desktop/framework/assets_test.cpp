/*
 * Checks the generated asset table against the fixture page and the table tool itself. Every
 * embedded file must decompress to the bytes on disk. The test also checks the script and inline
 * hashes, the fallback from request paths to documents, media types by extension, and the hashes
 * spliced into a document's policy. One test runs the tool on a folder that does not exist and
 * inspects the source it writes.
 */
#include "framework/assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace probe {
const framework::AssetTable& fixtureAssets();
}

namespace framework {
namespace {

// Reads the file as raw bytes so it can be compared exactly with a decompressed asset.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Digests computed apart from the tool (openssl dgst -sha256 -binary | base64).
constexpr std::string_view kFrameJs = "'sha256-XQSskqRIty1j/ZcTOLa9UlWgX/iHOLbDLqjf+2vVHK4='";
constexpr std::string_view kIndexInline = "'sha256-DwqCCwuGrUEakwAxEO45bEUUaZXG2JK2oBSHshmRaPk='";
constexpr std::string_view kAboutInline = "'sha256-suswmExOfGktZplK+aPR6fNVKGaW7h/3UAApfw8mWeo='";

TEST(AssetTable, HoldsEveryFileCompressedWithItsHashes) {
  const AssetTable& table = probe::fixtureAssets();
  const std::filesystem::path dist = FIXTURE_DIST;
  std::vector<std::string> paths;
  for (const Asset& a : table.assets) {
    paths.emplace_back(a.path);
    auto bytes = decompressAsset(a);
    ASSERT_TRUE(bytes.ok()) << a.path;
    // The asset path minus its leading slash names the file under the fixture folder, so
    // "/assets/frame.js" is read from dist/assets/frame.js.
    EXPECT_EQ(*bytes, readFile(dist / std::string(a.path).substr(1))) << a.path;
    // A compressed file may be at most 15 bytes larger than the original, so small files that do
    // not shrink still pass.
    EXPECT_LT(a.size, bytes->size() + 16) << a.path;
  }
  const std::vector<std::string> expected = {"/about.html", "/assets/frame.js", "/assets/probe.js",
                                             "/frame.html", "/index.html"};
  // The table must list the paths in exactly this sorted order.
  EXPECT_EQ(paths, expected);

  ASSERT_EQ(table.scriptHashes.size(), 2u);  // one per script asset
  EXPECT_EQ(table.scriptHashes[0], kFrameJs);
  // Each hash is a quote, "sha256-" (7 characters), 44 base64 characters of a 32-byte digest and a
  // closing quote, which is 53 characters.
  for (auto h : table.scriptHashes) EXPECT_EQ(h.size(), 53u);
  struct Case {
    const char* path;
    std::vector<std::string_view> inlineHashes;
  } cases[] = {{"/index.html", {kIndexInline}},
               {"/about.html", {kAboutInline}},
               {"/frame.html", {}},
               {"/assets/probe.js", {}}};
  // HTML assets carry one hash per non-empty inline script: none for frame.html, and none at all
  // for a script asset.
  for (const Case& c : cases) {
    const Asset* a = findAsset(table, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(std::vector<std::string_view>(a->inlineScriptHashes.begin(),
                                            a->inlineScriptHashes.end()),
              c.inlineHashes)
        << c.path;
  }
}

// Given a missing page folder, the tool must still exit with 0 and write a single "/index.html"
// entry (kData0 and no kData1). The third argument, "some::placeholder", places the table function
// named placeholder inside namespace some.
TEST(AssetTable, MissingPageFolderGivesAPlaceholderPage) {
  const std::string out = std::filesystem::temp_directory_path() / "placeholder_assets.cpp";
  const std::string command =
      std::string(ASSET_TABLE_TOOL) + " /nonexistent/dist " + out + " some::placeholder";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string source = readFile(out);
  // The file is removed before the checks below, so a failed expectation leaves no file behind.
  std::filesystem::remove(out);
  EXPECT_NE(source.find("{\"/index.html\", kData0"), std::string::npos);
  EXPECT_EQ(source.find("kData1"), std::string::npos);
  EXPECT_NE(source.find("namespace some {"), std::string::npos);
  EXPECT_NE(source.find("const framework::AssetTable& placeholder()"), std::string::npos);
}

TEST(AssetTable, RequestPathsResolveWithHistoryFallback) {
  const AssetTable& table = probe::fixtureAssets();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/assets/probe.js", "/assets/probe.js"},
      {"/chat/123", "/index.html"},
      {"/settings/", "/index.html"},
      {"/assets/missing.js", "/index.html"},
  };
  // "/about" is served by adding ".html". "/chat/123", "/settings/" and even "/assets/missing.js"
  // fall back to "/index.html", and so do "/" and the empty path.
  for (const Case& c : cases) {
    const Asset* a = resolveAsset(table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
  }
  // A table without "/index.html" has nothing to fall back to, so it yields null.
  const AssetTable empty{};
  EXPECT_EQ(resolveAsset(empty, "/"), nullptr);
}

TEST(AssetTable, MediaTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab12.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/favicon.png", "image/png"},
      {"/a/B.PNG", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  // The extension is matched without regard to case ("B.PNG"), and a dot in a directory name
  // ("dir.d") is not an extension.
  for (const Case& c : cases) EXPECT_EQ(mediaTypeFor(c.path), c.type) << c.path;
}

TEST(AssetTable, DocumentPolicyAddsHashesToScriptSources) {
  constexpr std::string_view scripts[] = {"'sha256-A'", "'sha256-B'"};
  constexpr std::string_view inlines[] = {"'sha256-I'"};
  const Asset doc{"/index.html", nullptr, 0, inlines};
  const Asset plain{"/about.html", nullptr, 0, {}};
  // The table holds no assets, only two script hashes, which is all policyForDocument reads from
  // it.
  const AssetTable table{{}, scripts};
  const AssetTable noScripts{};
  struct Case {
    const char* policy;
    const AssetTable* table;
    const Asset* doc;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'", &table, &doc,
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-I'"},
      {"script-src 'self'; style-src 'self'", &table, &plain,
       "script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self'"},
      {"default-src 'self'; script-src 'self'", &noScripts, &plain,
       "default-src 'self'; script-src 'self'"},
      {"default-src 'self'", &table, &plain, "default-src 'self'"},
  };
  // The hashes follow the existing script-src sources, the table's hashes before the document's
  // inline ones. Other directives are untouched, and a policy without script-src, or a case with
  // no hashes, comes back unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(policyForDocument(c.policy, *c.table, *c.doc), c.expected) << c.policy;
  }
}

}  // namespace
}  // namespace framework
