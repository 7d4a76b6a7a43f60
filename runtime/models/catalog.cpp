// The built-in catalogue. It is fixed in the program: nothing at run time adds,
// removes or changes an entry.
#include "models/catalog.h"

namespace kesto::models {
namespace {

// One gibibyte, 1073741824 bytes. MinMemory is a multiple of it, so 16 * kGiB is 17179869184, the
// min_memory the page receives.
constexpr int64_t kGiB = int64_t{1} << 30;

// Designated initializers must follow Model's declared order and may skip members. Skipped ones
// keep their defaults, so an entry without image support has empty vision strings, VisionSize 0
// and SupportsImage false, and every entry starts with Installed and VisionInstalled false.
std::vector<Model> buildCatalog() {
  // The order of these entries is the order in which lists show them. Only the last, legacy entry
  // has Recommended false.
  return {
      {
          .ID = "qwen3-1.7b-q4",
          .Name = "Qwen3 1.7B",
          .Provider = "Qwen",
          .Parameters = "1.7B",
          .Quantization = "Q4_K_M",
          .Tier = "lite",
          .Recommendation = "8GB 流畅",
          .Capabilities = {"中文", "聊天", "思考"},
          .Source = "ggml-org",
          .Recommended = true,
          .Description = "启动快、占用小，适合日常问答、改写和摘要，是低配置电脑的首选。",
          .Filename = "Qwen3-1.7B-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/ggml-org/Qwen3-1.7B-GGUF/resolve/main/"
                         "Qwen3-1.7B-Q4_K_M.gguf?download=true",
          .SHA256 = "d2387ca2dbfee2ffabce7120d3770dadca0b293052bc2f0e138fdc940d9bc7b5",
          .Size = 1282439264,
          .MinMemory = 8 * kGiB,
          .ContextLength = 32768,
          .License = "Qwen · Apache-2.0",
      },
      {
          .ID = "qwen3.5-4b-q4",
          .Name = "Qwen3.5 4B",
          .Provider = "Qwen",
          .Parameters = "4B",
          .Quantization = "Q4_K_M",
          .Tier = "balanced",
          .Recommendation = "默认推荐",
          .Capabilities = {"中文", "推理", "图片", "代码"},
          .SupportsImage = true,
          .VisionFilename = "Qwen3.5-4B-mmproj-BF16.gguf",
          .VisionURL = "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/main/"
                       "mmproj-BF16.gguf?download=true",
          .VisionSHA256 = "302b92d565080b9cc0281186979ae75a7429ec23d14f6f7607a035539b21f3a6",
          .VisionSize = 675569344,
          .Source = "Unsloth GGUF",
          .Recommended = true,
          .Description = "速度和回答质量比较均衡，适合学习、办公和轻量代码任务，建议 16GB 内存。",
          .Filename = "Qwen3.5-4B-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/main/"
                         "Qwen3.5-4B-Q4_K_M.gguf?download=true",
          .SHA256 = "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4",
          .Size = 2740937888,
          .MinMemory = 16 * kGiB,
          .ContextLength = 32768,
          .License = "Qwen · Apache-2.0",
      },
      {
          .ID = "qwen3.5-9b-q4",
          .Name = "Qwen3.5 9B",
          .Provider = "Qwen",
          .Parameters = "9B",
          .Quantization = "Q4_K_M",
          .Tier = "pro",
          .Recommendation = "质量优先",
          .Capabilities = {"中文", "推理", "图片", "代码"},
          .SupportsImage = true,
          .VisionFilename = "Qwen3.5-9B-mmproj-BF16.gguf",
          .VisionURL = "https://huggingface.co/unsloth/Qwen3.5-9B-GGUF/resolve/main/"
                       "mmproj-BF16.gguf?download=true",
          .VisionSHA256 = "853698ce7aa6c7ba732478bad280240969ddf7b0fcbf93900046f63903a83383",
          .VisionSize = 921705024,
          .Source = "Unsloth GGUF",
          .Recommended = true,
          .Description = "回答更稳、细节更好，适合复杂写作、知识问答与代码分析，建议 24GB 内存。",
          .Filename = "Qwen3.5-9B-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/unsloth/Qwen3.5-9B-GGUF/resolve/main/"
                         "Qwen3.5-9B-Q4_K_M.gguf?download=true",
          .SHA256 = "03b74727a860a56338e042c4420bb3f04b2fec5734175f4cb9fa853daf52b7e8",
          .Size = 5680522464,
          .MinMemory = 24 * kGiB,
          .ContextLength = 32768,
          .License = "Qwen · Apache-2.0",
      },
      {
          // The repository's branch no longer serves these bytes, so both
          // URLs name the commit that holds them.
          .ID = "gemma4-e4b-q4",
          .Name = "Gemma 4 E4B",
          .Provider = "Google",
          .Parameters = "E4B",
          .Quantization = "Q4_K_M",
          .Tier = "pro",
          .Recommendation = "多语言写作",
          .Capabilities = {"多语言", "图片", "写作", "长文本"},
          .SupportsImage = true,
          .VisionFilename = "gemma-4-E4B-it-mmproj-Q8_0.gguf",
          .VisionURL = "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/"
                       "2714b5519c6c3516b1000e7c5e1eba998dfe1fe8/"
                       "mmproj-gemma-4-E4B-it-Q8_0.gguf?download=true",
          .VisionSHA256 = "51d4b7fd825e4569f746b200fccc5332bf914e8ef7cbe447272ce4fec6df3db6",
          .VisionSize = 559874528,
          .Source = "ggml-org",
          .Recommended = true,
          .Description = "多语言表达和写作能力突出，也能理解图片，适合作为 Qwen 之外的互补选择。",
          .Filename = "gemma-4-E4B-it-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/"
                         "2714b5519c6c3516b1000e7c5e1eba998dfe1fe8/"
                         "gemma-4-E4B-it-Q4_K_M.gguf?download=true",
          .SHA256 = "90ce98129eb3e8cc57e62433d500c97c624b1e3af1fcc85dd3b55ad7e0313e9f",
          .Size = 5335289824,
          .MinMemory = 16 * kGiB,
          .ContextLength = 32768,
          .License = "Gemma · Apache-2.0",
      },
      {
          .ID = "deepseek-r1-8b-q4",
          .Name = "DeepSeek-R1 8B",
          .Provider = "DeepSeek",
          .Parameters = "8B",
          .Quantization = "Q4_K_M",
          .Tier = "reasoning",
          .Recommendation = "深度思考",
          .Capabilities = {"数学", "推理", "代码"},
          .Source = "Halvorn GGUF",
          .Recommended = true,
          .Description = "擅长分步推理、数学和代码问题，思考更充分，但通常比同体量模型回答得慢。",
          .Filename = "DeepSeek-R1-0528-Qwen3-8B-Q4_K_M.gguf",
          .DownloadURL =
              "https://huggingface.co/bartowski/deepseek-ai_DeepSeek-R1-0528-Qwen3-8B-GGUF/"
              "resolve/main/deepseek-ai_DeepSeek-R1-0528-Qwen3-8B-Q4_K_M.gguf?download=true",
          .SHA256 = "e0c2f118fd59f3a16f20d18b0e7f79e960c84bc8c66d94fd71a691e05151d54f",
          .Size = 5027783040,
          .MinMemory = 24 * kGiB,
          .ContextLength = 32768,
          .License = "DeepSeek · MIT",
      },
      {
          .ID = "qwen3.6-27b-q4",
          .Name = "Qwen3.6 27B",
          .Provider = "Qwen",
          .Parameters = "27B",
          .Quantization = "Q4_K_M",
          .Tier = "flagship",
          .Recommendation = "旗舰质量",
          .Capabilities = {"高质量", "推理", "图片", "代码"},
          .SupportsImage = true,
          .VisionFilename = "Qwen3.6-27B-mmproj-BF16.gguf",
          .VisionURL = "https://huggingface.co/unsloth/Qwen3.6-27B-GGUF/resolve/main/"
                       "mmproj-BF16.gguf?download=true",
          .VisionSHA256 = "05353347512982ee62317b9d8c89372bc815f4b4043580e7ef3ad411ec1a1cd3",
          .VisionSize = 931146304,
          .Source = "Unsloth GGUF",
          .Recommended = true,
          .Description =
              "首发目录中的最高质量档，适合高配置 Apple Silicon 处理复杂任务，建议 32GB 以上内存。",
          .Filename = "Qwen3.6-27B-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/unsloth/Qwen3.6-27B-GGUF/resolve/main/"
                         "Qwen3.6-27B-Q4_K_M.gguf?download=true",
          .SHA256 = "5ed60d0af4650a854b1755bd392f9aef4872643dc25a254bc68043fa638392a0",
          .Size = 16817244384,
          .MinMemory = 32 * kGiB,
          .ContextLength = 32768,
          .License = "Qwen · Apache-2.0",
      },
      {
          .ID = "qwen3-4b-q4",
          .Name = "Qwen3 4B",
          .Provider = "Qwen",
          .Parameters = "4B",
          .Quantization = "Q4_K_M",
          .Tier = "legacy",
          .Recommendation = "兼容保留",
          .Capabilities = {"中文", "聊天", "思考"},
          .Source = "Qwen",
          .Recommended = false,
          .Description = "早期版本已下载用户可继续使用；新安装建议选择 Qwen3.5 4B。",
          .Filename = "Qwen3-4B-Q4_K_M.gguf",
          .DownloadURL = "https://huggingface.co/Qwen/Qwen3-4B-GGUF/resolve/main/"
                         "Qwen3-4B-Q4_K_M.gguf?download=true",
          .SHA256 = "7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5",
          .Size = 2497280256,
          .MinMemory = 16 * kGiB,
          .ContextLength = 32768,
          .License = "Qwen · Apache-2.0",
      },
  };
}

}  // namespace

// A function-local static is built on the first call only, and C++ makes that first initialization
// thread-safe, so callers racing on the first call still share one vector.
const std::vector<Model>& catalog() {
  // Built once and never changed afterwards; every caller gets copies from List.
  static const std::vector<Model> entries = buildCatalog();
  // The vector lives until the program exits and is const. Install flags can only be set on a
  // copy, as List does.
  return entries;
}

// Writes one JSON object whose keys follow the struct's order. The download URLs, digests and
// vision filename are left out, so what the page gets is display and install state only.
void writeValue(common::json::Writer& w, const Model& m) {
  w.beginObject();
  w.key("id");
  w.string(m.ID);
  w.key("name");
  w.string(m.Name);
  w.key("provider");
  w.string(m.Provider);
  w.key("parameters");
  w.string(m.Parameters);
  w.key("quantization");
  w.string(m.Quantization);
  w.key("tier");
  w.string(m.Tier);
  w.key("recommendation");
  w.string(m.Recommendation);
  w.key("capabilities");
  // The capability strings go out as a JSON array in their catalogue order.
  common::json::writeValue(w, m.Capabilities);
  w.key("supports_image");
  w.boolean(m.SupportsImage);
  // The key is left out for an entry without a projector. supports_image is then followed directly
  // by vision_installed, as the test checks.
  if (m.VisionSize != 0) {
    w.key("vision_size");
    w.integer(m.VisionSize);
  }
  // Written for every entry, even without image support. It stays false unless the store sets it
  // on its copy.
  w.key("vision_installed");
  w.boolean(m.VisionInstalled);
  w.key("source");
  w.string(m.Source);
  w.key("recommended");
  w.boolean(m.Recommended);
  w.key("description");
  w.string(m.Description);
  w.key("filename");
  w.string(m.Filename);
  w.key("size");
  // Sizes above 2^31, such as 2740937888, are why Size and the other byte counts are 64-bit.
  w.integer(m.Size);
  w.key("min_memory");
  w.integer(m.MinMemory);
  w.key("context_length");
  w.integer(m.ContextLength);
  w.key("license");
  w.string(m.License);
  // Written last. The catalogue itself always holds false here; only a store's copy can carry
  // true.
  w.key("installed");
  w.boolean(m.Installed);
  w.endObject();
}

}  // namespace kesto::models
