#include "src/attachment_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kesto::desktop {
namespace {

TEST(AttachmentKinds, KindFromNameAndWhetherItIsSupported) {
  struct Case {
    std::string name;
    std::string kind;
    bool supported;
  };
  const Case cases[] = {
      {"Report.PDF", "pdf", true},
      {"photo.JPG", "jpg", true},
      {"notes.md", "md", true},
      {"A.TxT", "txt", true},
      {".env", "env", true},  // the only dot leads: no extension
      {".gitignore", "gitignore", true},
      {"..env", "env", true},  // the last dot is not the first character
      {"Dockerfile", "dockerfile", true},
      {"Makefile", "makefile", true},
      {"build.Makefile", "makefile", true},
      {"archive.tar.gz", "gz", false},
      {"notes.", "", false},  // ends in a dot: the empty extension
      {"...", "", false},
      {"README", "readme", false},
      {"caf\xe9.txt", "txt", true},  // a bad name with a good extension keeps its kind
      {"x.\xff", "", false},         // a bad extension in a bad name: no kind
      {"\xff\xfe", "", false},
      {"图片.PNG", "png", true},
      {"ÄBC.ÄTXT", "Ätxt", false},  // only ASCII letters are lowered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindForFileName(c.name), c.kind) << c.name;
    EXPECT_EQ(isSupportedKind(c.kind), c.supported) << c.name;
  }
}

TEST(AttachmentKinds, FilterListsAllKindsInTableOrder) {
  const std::vector<std::string> extensions = pickerFilterExtensions();
  ASSERT_EQ(extensions.size(), 58u);
  EXPECT_EQ(extensions.front(), "txt");
  EXPECT_EQ(extensions[52], "makefile");
  EXPECT_EQ(std::vector<std::string>(extensions.end() - 5, extensions.end()),
            (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));
  for (const std::string& kind : extensions) EXPECT_TRUE(isSupportedKind(kind)) << kind;
  EXPECT_FALSE(isSupportedKind("PDF"));  // kinds compare exactly; names are lowered first
}

// The runtime refuses an image or an Office file sent as text; every other
// kind it reads as text whatever its name says.
TEST(AttachmentKinds, MediaTypeOfAKind) {
  const std::pair<std::string, std::string> cases[] = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"pdf", "application/pdf"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"jsonl", "application/json"},
      {"htm", "text/html"},
      {"tsx", "text/plain"},
      {"makefile", "text/plain"},
      {"PNG", "text/plain"},  // kinds are lower case; an upper-case one is no image
      {"", "text/plain"},
  };
  for (const auto& [kind, type] : cases) EXPECT_EQ(media_type_for_kind(kind), type) << kind;
}

}  // namespace
}  // namespace kesto::desktop
