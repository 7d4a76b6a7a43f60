// Any bytes as a PDF, through the helper process as the runtime runs it: the
// runtime side gets text or the failure text, whatever the library does.
// KESTO_PDF_HELPER names the helper.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/spawner.h"
#include "documents/document_reader.h"
#include "documents/fuzz/fuzz_support.h"

namespace {

struct Harness {
  kesto::base::Spawner spawner;
  std::unique_ptr<kesto::documents::DocumentReader> reader;
  std::string path;
};

Harness& harness() {
  static Harness* h = [] {
    auto* made = new Harness;
    const char* helper = std::getenv("KESTO_PDF_HELPER");
    if (helper == nullptr) {
      std::fprintf(stderr, "KESTO_PDF_HELPER must name kesto-pdf-text\n");
      std::abort();
    }
    kesto::documents::PdfLimits limits;
    limits.timeLimit = std::chrono::milliseconds(5000);
    limits.cpuSeconds = 4;
    limits.memoryBytes = uint64_t{512} << 20;
    made->reader =
        std::make_unique<kesto::documents::DocumentReader>(made->spawner, helper, limits);
    char pattern[] = "/tmp/kesto-pdf-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    made->path = pattern;
    return made;
  }();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  FILE* f = std::fopen(h.path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  kesto::documents::fuzz::checkAnswer(h.reader->extractDocument(h.path, "input.pdf"));
  return 0;
}
