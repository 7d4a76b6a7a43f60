// The PDF helper's ends: whatever the child does, the runtime gets a text or
// the failure text, and no child is left behind.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/sanitizers.h"
#include "base/spawner.h"
#include "documents/document_reader.h"
#include "documents/testing/test_zip.h"

namespace kesto::documents {
namespace {

using testing::fixture;
using testing::TempDir;
using testing::writeFile;

// A missing KESTO_TEST_BIN records a failure but still returns a path under the current folder, so
// the test carries on and fails at the helper.
std::string realHelper() {
  const char* bin = std::getenv("KESTO_TEST_BIN");
  EXPECT_NE(bin, nullptr) << "KESTO_TEST_BIN names the folder of kesto-pdf-text";
  return std::string(bin != nullptr ? bin : ".") + "/kesto-pdf-text";
}

// A non-blocking waitpid on any child gives -1 with ECHILD only when this process has no children,
// running or unreaped, so any helper left behind fails the check.
void expectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Each test gets its own spawner and temporary folder, and script writes executable shell helpers
// into that folder.
class PdfHelperTest : public ::testing::Test {
 protected:
  // A stand-in for the helper that behaves as `body` says; it runs with an
  // empty environment, so programs are named by their paths.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_.file(name);
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }

  base::Spawner spawner_;
  TempDir dir_;
};

TEST_F(PdfHelperTest, EveryEndOfTheChildIsAnAnswer) {
  // 131071 letters plus the first byte of a three-byte character fill the 131072-byte cap. That
  // stray byte comes back as the replacement character, EF BF BD.
  const std::string a131071 = std::string(131071, 'a');
  const struct {
    const char* what;
    std::string body;
    std::string text;   // expected text, when `error` is empty
    std::string error;  // expected failure of extractDocument
    // Only the hang case shortens the limit, to 300 ms, so its sleep is killed quickly.
    int timeLimitMs = 20000;
  } cases[] = {
      {"a crash", "kill -SEGV $$", "",
       "解析文件失败: PDF 内容无效: PDF reader terminated by signal SIGSEGV"},
      {"a hang past the time limit", "exec /bin/sleep 60", "",
       "解析文件失败: PDF 内容无效: PDF reader exceeded its time limit", 300},
      {"an exhausted processor limit", "kill -XCPU $$", "",
       "解析文件失败: PDF 内容无效: PDF reader terminated by signal SIGXCPU (resource limit "
       "reached)"},
      {"a fault the reader caught", "echo 'out of memory' >&2; exit 3", "",
       "解析文件失败: PDF 内容无效: out of memory"},
      {"a document the library refuses", "echo 'pdf: damaged' >&2; exit 2", "",
       "解析文件失败: pdf: damaged"},
      {"an unexpected status", "exit 9", "",
       "解析文件失败: PDF 内容无效: PDF reader exited with status 9"},
      {"endless text is cut at 128 KiB, mid-character",
       "/usr/bin/head -c 131071 /dev/zero | /usr/bin/tr '\\000' a; "
       "while :; do /usr/bin/printf '\\344\\270\\255'; done",
       a131071 + "\xEF\xBF\xBD", ""},
  };
  // Each case gets its own script file, named by its index, so no case runs another case's helper.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    PdfLimits limits;
    limits.timeLimit = std::chrono::milliseconds(c.timeLimitMs);
    DocumentReader reader(spawner_, script("helper" + std::to_string(i), c.body), limits);
    const common::Result<std::string> got =
        reader.extractDocument(fixture("document.pdf"), "document.pdf");
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      // Text from extractDocument longer than 65536 bytes is compared after truncateDocument,
      // while extractPDF must give the case's text as it stands.
      EXPECT_EQ(*got, c.text.size() > 65536 ? truncateDocument(c.text) : c.text);
      const common::Result<std::string> raw = reader.extractPDF(fixture("document.pdf"));
      ASSERT_TRUE(raw.ok());
      EXPECT_EQ(*raw, c.text);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
    // This runs after every case, so a child left behind by one case fails that case.
    expectNoChildLeft();
  }
}

TEST(PdfHelperPathTest, TheHelperSitsBesideTheExecutable) {
  const common::Result<std::string> path = pdfHelperBesideExecutable();
  ASSERT_TRUE(path.ok()) << path.error().message();
  // The tests run from their own folder of the build.
  EXPECT_EQ(path->substr(path->rfind('/')), "/kesto-pdf-text");
  EXPECT_EQ(path->substr(0, path->rfind('/')),
            std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(PdfHelperTest, AMissingHelperFailsTheDocumentOnly) {
  // Spawning a path that does not exist fails only this document, with the exec error carried in
  // its failure text.
  DocumentReader reader(spawner_, dir_.file("no-such-helper"));
  const common::Result<std::string> got = reader.extractDocument(fixture("document.pdf"), "a.pdf");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "解析文件失败: PDF 内容无效: fork/exec " +
                                       dir_.file("no-such-helper") + ": no such file or directory");
}

TEST_F(PdfHelperTest, TheRealHelperUnderItsMemoryLimit) {
  // Under the address sanitizer the helper sets no address-space limit, so the 1 MiB limit would
  // have no effect.
  if (base::kAddressSanitizer) {
    GTEST_SKIP() << "a sanitizer build of the helper runs without its address-space limit";
  }
  PdfLimits limits;
  limits.memoryBytes = 1 << 20;  // far below what the library needs
  DocumentReader reader(spawner_, realHelper(), limits);
  const common::Result<std::string> got = reader.extractDocument(fixture("document.pdf"), "a.pdf");
  ASSERT_FALSE(got.ok());
  // rfind from position 0 matches only at the start, so this checks just the prefix; the rest
  // depends on how the helper ended.
  EXPECT_EQ(got.error().message().rfind("解析文件失败: PDF 内容无效: ", 0), 0u)
      << got.error().message();
  expectNoChildLeft();
}

}  // namespace
}  // namespace kesto::documents
