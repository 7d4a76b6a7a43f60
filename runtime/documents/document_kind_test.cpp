/*
 * Checks, over one table of names, that documentKind picks the expected kind and that
 * isSupportedDocument is true exactly when that kind is not kNone.
 */
#include "documents/document_kind.h"

#include <gtest/gtest.h>

namespace kesto::documents {
namespace {

TEST(DocumentKindTest, NamesDecideTheKind) {
  // Each case pairs a name with its kind: the cases cover case folding, dotfiles, whole base
  // names, both separators and a drive, a non-ASCII fold, the PDF and office extensions, and names
  // that stay kNone, such as a bare word that is only listed as an extension.
  const struct {
    const char* name;
    DocumentKind kind;
  } cases[] = {
      {"notes.TXT", DocumentKind::kPlainText},
      {".env", DocumentKind::kPlainText},
      {".gitignore", DocumentKind::kPlainText},
      {"Makefile", DocumentKind::kPlainText},
      {"MAKEFILE", DocumentKind::kPlainText},
      {"Dockerfile", DocumentKind::kPlainText},
      {"x.dockerfile", DocumentKind::kPlainText},
      {"src/main.rs", DocumentKind::kPlainText},
      {"C:\\work\\Makefile", DocumentKind::kPlainText},
      {"dir\\notes.md", DocumentKind::kPlainText},
      // Full lower-casing folds KELVIN SIGN to k: ".kts".
      {"build.\xE2\x84\xAAts", DocumentKind::kPlainText},
      {"Report.PDF", DocumentKind::kPDF},
      {"a.docx", DocumentKind::kDOCX},
      {"a.pptx", DocumentKind::kPPTX},
      {"a.XLSX", DocumentKind::kXLSX},
      {"env", DocumentKind::kNone},
      {"gitignore", DocumentKind::kNone},
      {"x.makefile", DocumentKind::kNone},
      {"notes.txt.bak", DocumentKind::kNone},
      {"archive.tar.gz", DocumentKind::kNone},
      {"a.doc", DocumentKind::kNone},
      {"photo.png", DocumentKind::kNone},
      // The dot of a folder is not the file's extension.
      {"v1.txt/README", DocumentKind::kNone},
      {"", DocumentKind::kNone},
  };
  for (const auto& c : cases) {
    // Streaming the name labels the failing case, which the compared kinds alone would not show.
    EXPECT_EQ(documentKind(c.name), c.kind) << c.name;
    EXPECT_EQ(isSupportedDocument(c.name), c.kind != DocumentKind::kNone) << c.name;
  }
}

}  // namespace
}  // namespace kesto::documents
