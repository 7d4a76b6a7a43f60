/*
 * Checks the release helpers against tables: version order, endpoint filling, answer reading,
 * trusted-comment fields and package file names. Each row carries its input and expected result,
 * and the input is printed on failure.
 */
#include "framework/plugins/updater/release.h"

#include <gtest/gtest.h>

namespace framework::updater {
namespace {

TEST(Release, OrdersVersionsBySemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Rows cover numeric rather than textual order ("0.10.0" > "0.9.9") and a leading "v". They also
  // cover pre-release rules: numeric identifiers by value ("beta.2" < "beta.11") and below
  // alphanumeric ones ("1" < "alpha").
  const Case cases[] = {
      {"0.1.2", "0.1.1", 1},
      {"0.1.1", "0.1.1", 0},
      {"0.1.0", "0.1.1", -1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.1.2", "0.1.2", 0},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const Case& c : cases) {
    common::Result<int> order = compareVersions(c.a, c.b);
    ASSERT_TRUE(order) << c.a << " " << c.b;
    EXPECT_EQ(*order, c.order) << c.a << " vs " << c.b;
  }
  // Each bad one breaks a rule of parse: no core, too few or too many numbers, a leading zero, a
  // non-digit, an empty pre-release, an empty identifier.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.x.0", "1.0.0-", "1.0.0-a..b"}) {
    EXPECT_FALSE(compareVersions(bad, "1.0.0")) << bad;
  }
}

TEST(Release, FillsTheEndpointAndReadsTheAnswer) {
  EXPECT_EQ(
      fillEndpoint("https://h/u?target={{target}}-{{arch}}&current_version={{current_version}}",
                   "linux", "x86_64", "0.1.1"),
      "https://h/u?target=linux-x86_64&current_version=0.1.1");

  common::Result<Release> r = parseRelease(
      R"({"version":"v0.1.2","notes":"n","pub_date":"2026-12-01T00:00:00Z","url":"https://h/p","signature":"c2ln"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->version, "0.1.2");
  EXPECT_EQ(r->notes, "n");
  EXPECT_EQ(r->pubDate, "2026-12-01T00:00:00Z");
  EXPECT_EQ(r->url, "https://h/p");
  EXPECT_EQ(r->signature, "c2ln");
  EXPECT_EQ(r->raw["notes"], "n");

  // Refused: an empty body, a non-object, each of version, url and signature missing in turn, and
  // a version that doesn't parse.
  for (const char* bad :
       {"", "[]", R"({"url":"u","signature":"s"})", R"({"version":"0.1.2","signature":"s"})",
        R"({"version":"0.1.2","url":"u"})", R"({"version":"next","url":"u","signature":"s"})"}) {
    EXPECT_FALSE(parseRelease(bad)) << bad;
  }
}

TEST(Release, TheTrustedCommentNamesWhatThePackageWasSignedFor) {
  struct Case {
    const char* comment;
    SignedFor expected;
  };
  // Rows show tab and blank separators, "0.1.20" not cut at "0.1.2", a key counted only at a
  // piece's start, the first of two alike kept, and an empty comment naming nothing.
  const Case cases[] = {
      {"timestamp:1\tfile:kesto-0.1.2-linux-x86_64.tar.gz\tversion:0.1.2\ttarget:linux\tarch:x86_"
       "64",
       {"0.1.2", "linux", "x86_64", "kesto-0.1.2-linux-x86_64.tar.gz"}},
      {"timestamp:1 file:kesto.tar.gz version:0.1.2", {"0.1.2", "", "", "kesto.tar.gz"}},
      {"version:0.1.2\tfile:x", {"0.1.2", "", "", "x"}},
      {"version:0.1.20", {"0.1.20", "", "", ""}},
      {"file:version:0.1.2", {"", "", "", "version:0.1.2"}},
      {"arch:x86_64 arch:aarch64", {"", "", "x86_64", ""}},
      {"xarch:x86_64 version", {"", "", "", ""}},
      {"", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    const SignedFor got = signedFor(c.comment);
    EXPECT_EQ(got.version, c.expected.version) << c.comment;
    EXPECT_EQ(got.target, c.expected.target) << c.comment;
    EXPECT_EQ(got.arch, c.expected.arch) << c.comment;
    EXPECT_EQ(got.file, c.expected.file) << c.comment;
  }
}

TEST(Release, ThePackageFileIsTheLastSegmentOfItsAddress) {
  struct Case {
    const char* url;
    const char* name;
  };
  // A slash in the query or fragment doesn't count, and an address that ends in "/" or has no path
  // gives no name.
  const Case cases[] = {
      {"https://h/releases/kesto-0.1.2-linux-x86_64.tar.gz", "kesto-0.1.2-linux-x86_64.tar.gz"},
      {"https://h/p.tar.gz?token=a/b#part/2", "p.tar.gz"},
      {"https://h:8443/a/b/", ""},
      {"https://h", ""},
      {"https://h?x=/y.tar.gz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fileNameOf(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace framework::updater
