#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "models/catalog.h"

namespace kesto::models {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

struct Row {
  const char* id;
  const char* name;
  const char* provider;
  const char* parameters;
  const char* tier;
  const char* recommendation;
  const char* source;
  bool recommended;
  const char* license;
  const char* filename;
  int64_t size;
  bool supportsImage;
  const char* visionFilename;
  int64_t visionSize;
  int64_t minMemory;
  std::vector<std::string> capabilities;
  const char* description;
};

// The published catalogue, entry by entry, in the order every list shows.
const std::vector<Row>& expectedRows() {
  static const std::vector<Row> rows = {
      {"qwen3-1.7b-q4",
       "Qwen3 1.7B",
       "Qwen",
       "1.7B",
       "lite",
       "8GB 流畅",
       "ggml-org",
       true,
       "Qwen · Apache-2.0",
       "Qwen3-1.7B-Q4_K_M.gguf",
       1282439264,
       false,
       "",
       0,
       8 * kGiB,
       {"中文", "聊天", "思考"},
       "启动快、占用小，适合日常问答、改写和摘要，是低配置电脑的首选。"},
      {"qwen3.5-4b-q4",
       "Qwen3.5 4B",
       "Qwen",
       "4B",
       "balanced",
       "默认推荐",
       "Unsloth GGUF",
       true,
       "Qwen · Apache-2.0",
       "Qwen3.5-4B-Q4_K_M.gguf",
       2740937888,
       true,
       "Qwen3.5-4B-mmproj-BF16.gguf",
       675569344,
       16 * kGiB,
       {"中文", "推理", "图片", "代码"},
       "速度和回答质量比较均衡，适合学习、办公和轻量代码任务，建议 16GB 内存。"},
      {"qwen3.5-9b-q4",
       "Qwen3.5 9B",
       "Qwen",
       "9B",
       "pro",
       "质量优先",
       "Unsloth GGUF",
       true,
       "Qwen · Apache-2.0",
       "Qwen3.5-9B-Q4_K_M.gguf",
       5680522464,
       true,
       "Qwen3.5-9B-mmproj-BF16.gguf",
       921705024,
       24 * kGiB,
       {"中文", "推理", "图片", "代码"},
       "回答更稳、细节更好，适合复杂写作、知识问答与代码分析，建议 24GB 内存。"},
      {"gemma4-e4b-q4",
       "Gemma 4 E4B",
       "Google",
       "E4B",
       "pro",
       "多语言写作",
       "ggml-org",
       true,
       "Gemma · Apache-2.0",
       "gemma-4-E4B-it-Q4_K_M.gguf",
       5335289824,
       true,
       "gemma-4-E4B-it-mmproj-Q8_0.gguf",
       559874528,
       16 * kGiB,
       {"多语言", "图片", "写作", "长文本"},
       "多语言表达和写作能力突出，也能理解图片，适合作为 Qwen 之外的互补选择。"},
      {"deepseek-r1-8b-q4",
       "DeepSeek-R1 8B",
       "DeepSeek",
       "8B",
       "reasoning",
       "深度思考",
       "Halvorn GGUF",
       true,
       "DeepSeek · MIT",
       "DeepSeek-R1-0528-Qwen3-8B-Q4_K_M.gguf",
       5027783040,
       false,
       "",
       0,
       24 * kGiB,
       {"数学", "推理", "代码"},
       "擅长分步推理、数学和代码问题，思考更充分，但通常比同体量模型回答得慢。"},
      {"qwen3.6-27b-q4",
       "Qwen3.6 27B",
       "Qwen",
       "27B",
       "flagship",
       "旗舰质量",
       "Unsloth GGUF",
       true,
       "Qwen · Apache-2.0",
       "Qwen3.6-27B-Q4_K_M.gguf",
       16817244384,
       true,
       "Qwen3.6-27B-mmproj-BF16.gguf",
       931146304,
       32 * kGiB,
       {"高质量", "推理", "图片", "代码"},
       "首发目录中的最高质量档，适合高配置 Apple Silicon 处理复杂任务，建议 32GB 以上内存。"},
      {"qwen3-4b-q4",
       "Qwen3 4B",
       "Qwen",
       "4B",
       "legacy",
       "兼容保留",
       "Qwen",
       false,
       "Qwen · Apache-2.0",
       "Qwen3-4B-Q4_K_M.gguf",
       2497280256,
       false,
       "",
       0,
       16 * kGiB,
       {"中文", "聊天", "思考"},
       "早期版本已下载用户可继续使用；新安装建议选择 Qwen3.5 4B。"},
  };
  return rows;
}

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

TEST(Catalog, MatchesThePublishedEntries) {
  const std::vector<Model>& entries = catalog();
  const std::vector<Row>& rows = expectedRows();
  ASSERT_EQ(entries.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    const Model& got = entries[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.ID, want.id);
    EXPECT_EQ(got.Name, want.name);
    EXPECT_EQ(got.Provider, want.provider);
    EXPECT_EQ(got.Parameters, want.parameters);
    EXPECT_EQ(got.Quantization, "Q4_K_M");
    EXPECT_EQ(got.Tier, want.tier);
    EXPECT_EQ(got.Recommendation, want.recommendation);
    EXPECT_EQ(got.Capabilities, want.capabilities);
    EXPECT_EQ(got.SupportsImage, want.supportsImage);
    EXPECT_EQ(got.VisionFilename, want.visionFilename);
    EXPECT_EQ(got.VisionSize, want.visionSize);
    EXPECT_FALSE(got.VisionInstalled);
    EXPECT_EQ(got.Source, want.source);
    EXPECT_EQ(got.Recommended, want.recommended);
    EXPECT_EQ(got.Description, want.description);
    EXPECT_EQ(got.Filename, want.filename);
    EXPECT_EQ(got.Size, want.size);
    EXPECT_EQ(got.MinMemory, want.minMemory);
    EXPECT_EQ(got.ContextLength, 32768);
    EXPECT_EQ(got.License, want.license);
    EXPECT_FALSE(got.Installed);

    // Every file is fetched and verified: each has a repository URL and a digest.
    EXPECT_TRUE(isRepositoryURL(got.DownloadURL)) << got.DownloadURL;
    EXPECT_TRUE(isLowerHexDigest(got.SHA256)) << got.SHA256;
    if (got.SupportsImage) {
      EXPECT_TRUE(isRepositoryURL(got.VisionURL)) << got.VisionURL;
      EXPECT_TRUE(isLowerHexDigest(got.VisionSHA256)) << got.VisionSHA256;
    } else {
      EXPECT_EQ(got.VisionURL, "");
      EXPECT_EQ(got.VisionSHA256, "");
    }
  }
}

TEST(Catalog, EncodesFieldsInOrderWithoutDownloadDetails) {
  Model m = catalog()[1];
  m.Installed = true;
  EXPECT_EQ(
      base::json::encode(m),
      R"({"id":"qwen3.5-4b-q4","name":"Qwen3.5 4B","provider":"Qwen","parameters":"4B",)"
      R"("quantization":"Q4_K_M","tier":"balanced","recommendation":"默认推荐",)"
      R"("capabilities":["中文","推理","图片","代码"],"supports_image":true,)"
      R"("vision_size":675569344,"vision_installed":false,"source":"Unsloth GGUF",)"
      R"("recommended":true,"description":"速度和回答质量比较均衡，适合学习、办公和轻量代码任务，建议 16GB 内存。",)"
      R"("filename":"Qwen3.5-4B-Q4_K_M.gguf","size":2740937888,"min_memory":17179869184,)"
      R"("context_length":32768,"license":"Qwen · Apache-2.0","installed":true})");

  // Without a projector the size key is left out.
  const std::string plain = base::json::encode(catalog()[0]);
  EXPECT_EQ(plain.find("vision_size"), std::string::npos);
  EXPECT_NE(plain.find(R"("supports_image":false,"vision_installed":false,)"), std::string::npos);
}

}  // namespace
}  // namespace kesto::models
