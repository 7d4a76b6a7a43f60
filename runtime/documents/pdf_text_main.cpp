// kesto-pdf-text: writes the plain text of a PDF's pages, in page order, to
// standard output. The runtime runs it as a child process so that a fault in
// the PDF library ends this process instead of the runtime; it limits its own
// memory and processor time first, so a hostile file cannot exhaust the
// machine either.
//
//   kesto-pdf-text --memory=BYTES --cpu=SECONDS --max-bytes=N -- FILE
//
// Exit status: 0 with the text on standard output; 2 when the library cannot
// open the document (not a PDF, damaged, or locked by a password), 3 when
// the library raised a fault; the reason is on standard error. At most N
// bytes of text are written: the runtime uses no more.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/sanitizers.h"

namespace {

constexpr int kExitOpenFailed = 2;
constexpr int kExitFault = 3;
constexpr int kExitUsage = 64;

struct Options {
  unsigned long long memoryBytes = 0;
  unsigned long long cpuSeconds = 0;
  unsigned long long maxBytes = 0;
  std::string path;
};

bool parseNumber(std::string_view arg, std::string_view flag, unsigned long long& out) {
  if (arg.substr(0, flag.size()) != flag) return false;
  arg.remove_prefix(flag.size());
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), out);
  return ec == std::errc() && end == arg.data() + arg.size() && !arg.empty();
}

bool parseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!parseNumber(arg, "--memory=", options.memoryBytes) &&
        !parseNumber(arg, "--cpu=", options.cpuSeconds) &&
        !parseNumber(arg, "--max-bytes=", options.maxBytes)) {
      return false;
    }
  }
  if (i + 1 != argc) return false;
  options.path = argv[i];
  return options.memoryBytes > 0 && options.cpuSeconds > 0 && options.maxBytes > 0;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  if (setrlimit(resource, &value) != 0) {
    std::perror("setrlimit");
    _exit(kExitFault);
  }
}

void limitSelf(const Options& options) {
  // The address-space limit would refuse the sanitizer's shadow memory.
  if (!kesto::base::kAddressSanitizer) limit(RLIMIT_AS, options.memoryBytes, options.memoryBytes);
  // SIGXCPU at the soft limit, SIGKILL a second later.
  limit(RLIMIT_CPU, options.cpuSeconds, options.cpuSeconds + 1);
  // A crash leaves no core file of a user's document behind.
  limit(RLIMIT_CORE, 0, 0);
}

// Writes what fits of `data` under the budget; false once it is used up.
bool writeCapped(std::string_view data, unsigned long long& left) {
  if (data.size() > left) data = data.substr(0, left);
  left -= data.size();
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return left > 0;
}

void ignoreLibraryMessages(const std::string&, void*) {}

int run(const Options& options) {
  // Without a password source: an encrypted document opens only when its
  // empty user password opens it.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(options.path, "", ""));
  if (doc == nullptr) {
    std::fputs("pdf: not a PDF document, or a damaged one", stderr);
    return kExitOpenFailed;
  }
  if (doc->is_locked()) {
    std::fputs("pdf: the document is encrypted and needs a password", stderr);
    return kExitOpenFailed;
  }
  unsigned long long left = options.maxBytes;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page == nullptr) continue;
    const std::vector<char> utf8 = page->text().to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    // The library ends each page with a form feed; pages are lines apart here.
    while (!text.empty() && text.back() == '\f') text.remove_suffix(1);
    if (!writeCapped(text, left)) break;
    if (!text.empty() && text.back() != '\n' && !writeCapped("\n", left)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs("usage: kesto-pdf-text --memory=BYTES --cpu=SECONDS --max-bytes=N -- FILE\n",
               stderr);
    return kExitUsage;
  }
  limitSelf(options);
  // The library reports damage it works around on its own; only the outcome counts here.
  poppler::set_debug_error_function(ignoreLibraryMessages, nullptr);
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory", stderr);
  } catch (const std::exception& e) {
    std::fputs(e.what(), stderr);
  } catch (...) {
    std::fputs("unknown exception", stderr);
  }
  return kExitFault;
}
