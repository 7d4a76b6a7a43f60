#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "models/catalog.h"

namespace kesto::models {
namespace {

bool isLowerHexDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isRepositoryURL(const std::string& url) {
  return url.starts_with("https://huggingface.co/") && url.find("/resolve/") != std::string::npos &&
         url.ends_with(".gguf?download=true");
}

// What every entry must be, whatever the table holds: the page, the pulls and
// the engine rely on these, while the entries themselves are the table's own.
TEST(Catalog, EntriesKeepTheirInvariants) {
  const std::vector<Model>& entries = catalog();
  // The order every list shows.
  std::vector<std::string> ids;
  for (const Model& m : entries) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"qwen3-1.7b-q4", "qwen3.5-4b-q4", "qwen3.5-9b-q4",
                                           "gemma4-e4b-q4", "deepseek-r1-8b-q4", "qwen3.6-27b-q4",
                                           "qwen3-4b-q4"}));
  for (const Model& got : entries) {
    SCOPED_TRACE(got.ID);
    for (const std::string* text :
         {&got.Name, &got.Provider, &got.Parameters, &got.Tier, &got.Recommendation, &got.Source,
          &got.Description, &got.License}) {
      EXPECT_FALSE(text->empty());
    }
    EXPECT_FALSE(got.Capabilities.empty());
    EXPECT_EQ(got.Quantization, "Q4_K_M");
    EXPECT_EQ(got.ContextLength, 32768);
    EXPECT_GT(got.MinMemory, 0);
    // The install state is the store's to fill in.
    EXPECT_FALSE(got.Installed);
    EXPECT_FALSE(got.VisionInstalled);

    // Every file is fetched and verified: each has a repository URL, a digest
    // and a size.
    EXPECT_TRUE(got.Filename.ends_with(".gguf")) << got.Filename;
    EXPECT_TRUE(isRepositoryURL(got.DownloadURL)) << got.DownloadURL;
    EXPECT_TRUE(isLowerHexDigest(got.SHA256)) << got.SHA256;
    EXPECT_GT(got.Size, 0);
    if (got.SupportsImage) {
      EXPECT_TRUE(got.VisionFilename.ends_with(".gguf")) << got.VisionFilename;
      EXPECT_TRUE(isRepositoryURL(got.VisionURL)) << got.VisionURL;
      EXPECT_TRUE(isLowerHexDigest(got.VisionSHA256)) << got.VisionSHA256;
      EXPECT_GT(got.VisionSize, 0);
    } else {
      EXPECT_EQ(got.VisionFilename, "");
      EXPECT_EQ(got.VisionURL, "");
      EXPECT_EQ(got.VisionSHA256, "");
      EXPECT_EQ(got.VisionSize, 0);
    }
  }
}

TEST(Catalog, EncodesFieldsInOrderWithoutDownloadDetails) {
  Model m = catalog()[1];
  m.Installed = true;
  EXPECT_EQ(
      common::json::encode(m),
      R"({"id":"qwen3.5-4b-q4","name":"Qwen3.5 4B","provider":"Qwen","parameters":"4B",)"
      R"("quantization":"Q4_K_M","tier":"balanced","recommendation":"默认推荐",)"
      R"("capabilities":["中文","推理","图片","代码"],"supports_image":true,)"
      R"("vision_size":675569344,"vision_installed":false,"source":"Unsloth GGUF",)"
      R"("recommended":true,"description":"速度和回答质量比较均衡，适合学习、办公和轻量代码任务，建议 16GB 内存。",)"
      R"("filename":"Qwen3.5-4B-Q4_K_M.gguf","size":2740937888,"min_memory":17179869184,)"
      R"("context_length":32768,"license":"Qwen · Apache-2.0","installed":true})");

  // Without a projector the size key is left out.
  const std::string plain = common::json::encode(catalog()[0]);
  EXPECT_EQ(plain.find("vision_size"), std::string::npos);
  EXPECT_NE(plain.find(R"("supports_image":false,"vision_installed":false,)"), std::string::npos);
}

}  // namespace
}  // namespace kesto::models
