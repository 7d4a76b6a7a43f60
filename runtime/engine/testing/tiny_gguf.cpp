// kesto-tiny-gguf OUT.gguf [VOCAB.gguf]
//
// Writes a tiny llama-architecture model with random weights and the
// vocabulary of VOCAB.gguf (the llama.cpp tree's ggml-vocab-llama-spm.gguf by
// default). It answers with noise, but llama-server loads it in a moment and
// streams chat completions from it, which is all the engine tests need.
//
// The weights are random except along one direction: every token embedding
// carries a large constant in dimension 0, so the final hidden state always
// points that way, and the output rows use it to steer sampling. Byte and
// control tokens are pushed far down (a lone byte token makes invalid UTF-8,
// which llama-server's reply parser rejects), and the end-of-text token gets
// a small lift so that a reply ends after a few dozen tokens on average
// instead of running to the token limit.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ggml.h"
#include "gguf.h"

#ifndef KESTO_DEFAULT_VOCAB
#define KESTO_DEFAULT_VOCAB ""
#endif

namespace {

constexpr int kEmbed = 64;
constexpr int kFeedForward = 128;
constexpr int kHeads = 4;
constexpr int kLayers = 2;
constexpr int kContext = 65536;
constexpr float kSteer = 10.0f;      // the constant in dimension 0 of each embedding
constexpr float kSuppress = -2.0f;   // output weight along it for byte and control tokens
constexpr float kEndOfText = 0.08f;  // output weight along it for the end-of-text token

// Token types of the vocabulary, as llama.cpp numbers them.
constexpr int32_t kTypeNormal = 1;

struct TensorSpec {
  std::string name;
  int64_t ne0;
  int64_t ne1;  // 0 for a vector
  bool ones;    // norm weights start at 1 so activations stay in range
};

std::vector<TensorSpec> tensorSpecs(int64_t vocab) {
  std::vector<TensorSpec> specs = {
      {"token_embd.weight", kEmbed, vocab, false},
      {"output_norm.weight", kEmbed, 0, true},
      {"output.weight", kEmbed, vocab, false},
  };
  for (int i = 0; i < kLayers; ++i) {
    const std::string p = "blk." + std::to_string(i) + ".";
    specs.push_back({p + "attn_norm.weight", kEmbed, 0, true});
    specs.push_back({p + "attn_q.weight", kEmbed, kEmbed, false});
    specs.push_back({p + "attn_k.weight", kEmbed, kEmbed, false});
    specs.push_back({p + "attn_v.weight", kEmbed, kEmbed, false});
    specs.push_back({p + "attn_output.weight", kEmbed, kEmbed, false});
    specs.push_back({p + "ffn_norm.weight", kEmbed, 0, true});
    specs.push_back({p + "ffn_gate.weight", kEmbed, kFeedForward, false});
    specs.push_back({p + "ffn_up.weight", kEmbed, kFeedForward, false});
    specs.push_back({p + "ffn_down.weight", kFeedForward, kEmbed, false});
  }
  return specs;
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [&](FILE* to) {
    std::fprintf(to, "usage: %s [--endless] OUT.gguf [VOCAB.gguf]\n", argv[0]);
  };
  // --endless never ends a reply on its own, so that a test can stop it midway.
  bool endless = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--endless") {
      endless = true;
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    } else if (arg.starts_with("-")) {
      // Taken for a file name, a mistyped flag would become one.
      std::fprintf(stderr, "kesto-tiny-gguf: unknown flag %s\n", argv[i]);
      usage(stderr);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || files.size() > 2) {
    usage(stderr);
    return 2;
  }
  const char* out = files[0];
  const std::string vocabPath = files.size() == 2 ? files[1] : KESTO_DEFAULT_VOCAB;
  if (vocabPath.empty()) {
    std::fprintf(stderr, "kesto-tiny-gguf: no vocabulary file given\n");
    return 2;
  }

  gguf_init_params vocabParams{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* vocab = gguf_init_from_file(vocabPath.c_str(), vocabParams);
  if (vocab == nullptr) {
    std::fprintf(stderr, "kesto-tiny-gguf: cannot read %s\n", vocabPath.c_str());
    return 1;
  }
  const int64_t tokensKey = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  if (tokensKey < 0) {
    std::fprintf(stderr, "kesto-tiny-gguf: %s holds no tokens\n", vocabPath.c_str());
    return 1;
  }
  const auto nVocab = static_cast<int64_t>(gguf_get_arr_n(vocab, tokensKey));

  gguf_context* model = gguf_init_empty();
  gguf_set_kv(model, vocab);
  gguf_set_val_str(model, "general.architecture", "llama");
  gguf_set_val_str(model, "general.name", "kesto-tiny");
  gguf_set_val_u32(model, "general.file_type", 0);  // all F32
  gguf_set_val_u32(model, "llama.context_length", kContext);
  gguf_set_val_u32(model, "llama.embedding_length", kEmbed);
  gguf_set_val_u32(model, "llama.feed_forward_length", kFeedForward);
  gguf_set_val_u32(model, "llama.block_count", kLayers);
  gguf_set_val_u32(model, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(model, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(model, "llama.rope.dimension_count", kEmbed / kHeads);
  gguf_set_val_f32(model, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(model, "llama.vocab_size", static_cast<uint32_t>(nVocab));

  const std::vector<TensorSpec> specs = tensorSpecs(nVocab);
  size_t bytes = 0;
  for (const TensorSpec& s : specs) {
    bytes += static_cast<size_t>(s.ne0 * (s.ne1 == 0 ? 1 : s.ne1)) * sizeof(float);
  }
  ggml_init_params params{bytes + specs.size() * ggml_tensor_overhead() + 1024, nullptr, false};
  ggml_context* ctx = ggml_init(params);

  std::vector<int32_t> types(static_cast<size_t>(nVocab), kTypeNormal);
  if (const int64_t k = gguf_find_key(vocab, "tokenizer.ggml.token_type");
      k >= 0 && gguf_get_arr_type(vocab, k) == GGUF_TYPE_INT32 &&
      gguf_get_arr_n(vocab, k) == static_cast<size_t>(nVocab)) {
    const auto* data = static_cast<const int32_t*>(gguf_get_arr_data(vocab, k));
    types.assign(data, data + nVocab);
  }
  int64_t eos = -1;
  if (const int64_t k = gguf_find_key(vocab, "tokenizer.ggml.eos_token_id"); k >= 0) {
    eos = gguf_get_val_u32(vocab, k);
  }

  std::mt19937 rng(20240611);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (const TensorSpec& s : specs) {
    ggml_tensor* t = s.ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.ne0)
                                : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    auto* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = s.ones ? 1.0f : noise(rng);
    if (s.name == "token_embd.weight") {
      for (int64_t row = 0; row < s.ne1; ++row) data[row * s.ne0] = kSteer;
    } else if (s.name == "output.weight") {
      for (int64_t row = 0; row < s.ne1; ++row) {
        if (row == eos) {
          data[row * s.ne0] = endless ? kSuppress : kEndOfText;
        } else if (types[static_cast<size_t>(row)] != kTypeNormal) {
          data[row * s.ne0] = kSuppress;
        }
      }
    }
    gguf_add_tensor(model, t);
  }

  const bool ok = gguf_write_to_file(model, out, false);
  ggml_free(ctx);
  gguf_free(model);
  gguf_free(vocab);
  if (!ok) {
    std::fprintf(stderr, "kesto-tiny-gguf: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
