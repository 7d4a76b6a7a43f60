// Signature checks against keys and signatures made by the real minisign
// program at test time.
#include "framework/plugins/updater/minisign.h"

#include <gtest/gtest.h>

#include "testing/update_rig.h"

namespace framework::minisign {
namespace {

using framework::testing::base64;
using framework::testing::KeyPair;
using framework::testing::readText;
using framework::testing::TempDir;
using framework::testing::writeText;

// Feeds 4096-byte pieces; for the 100,000-byte package that is 24 full pieces and a last one of
// 1,696 bytes, so the digest must not depend on how the data is split.
std::array<std::uint8_t, 64> digestOf(const std::string& data) {
  Blake2b512 d;
  // In pieces, as a download arrives.
  for (size_t at = 0; at < data.size(); at += 4096)
    d.update(std::string_view(data).substr(at, 4096));
  return d.finish();
}

// Replaces the trusted comment line without signing it anew.
std::string withComment(const std::string& sigFile, const std::string& comment) {
  // start is the newline before the comment line and end the newline after it, so the global
  // signature line that follows is kept as it was signed and no longer matches.
  const size_t start = sigFile.find("\ntrusted comment: ");
  const size_t end = sigFile.find('\n', start + 1);
  return sigFile.substr(0, start) + "\ntrusted comment: " + comment + sigFile.substr(end);
}

TEST(Minisign, VerifiesWhatMinisignSignedAndRefusesEveryChange) {
  TempDir dir;
  const KeyPair key = KeyPair::make(dir.path, "release");
  const KeyPair other = KeyPair::make(dir.path, "other");
  std::string package(100'000, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7919 % 251);
  const std::string file = dir.path + "/package.tar.gz";
  writeText(file, package);
  // Both signatures carry the same trusted comment, so only the key differs between them.
  const std::string signature = framework::testing::sign(key, file, "version:0.1.2 file:p");
  const std::string byOther = framework::testing::sign(other, file, "version:0.1.2 file:p");

  common::Result<PublicKey> trusted = parsePublicKey(key.pubkey());
  ASSERT_TRUE(trusted) << trusted.error().message();
  // The manifest's form is 152 characters for minisign's key file.
  EXPECT_EQ(key.pubkey().size(), 152u);
  // The key line alone names the same key.
  const std::string keyFile = readText(key.publicKeyFile);
  // The 56 characters after the first newline are the key line, the base64 text of its 42 bytes.
  const std::string keyLine = keyFile.substr(keyFile.find('\n') + 1, 56);
  common::Result<PublicKey> fromLine = parsePublicKey(keyLine);
  ASSERT_TRUE(fromLine) << fromLine.error().message();
  EXPECT_EQ(fromLine->key, trusted->key);

  std::string tampered = package;
  tampered[50'000] ^= 1;
  struct Case {
    const char* label;
    std::string signatureFile;
    std::string data;
    const char* error;  // empty: verifies
  };
  // Each changed case is meant to fail at one step of verify: changed data fails the digest
  // signature, the other key fails the key id test, and the edited comment passes the digest check
  // but fails the global one.
  const Case cases[] = {
      {"as signed", signature, package, ""},
      {"one bit changed", signature, tampered, "does not match its signature"},
      {"cut short", signature, package.substr(0, 60'000), "does not match its signature"},
      {"another key", byOther, package, "signed with another key"},
      {"comment edited", withComment(signature, "version:9.9.9 file:p"), package,
       "trusted comment was altered"},
  };
  for (const Case& c : cases) {
    // Every signature file, the edited one too, must still parse; the expected failures all come
    // from verify.
    common::Result<Signature> parsed = parseSignature(c.signatureFile);
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error().message();
    const common::Status verified = verify(*trusted, *parsed, digestOf(c.data));
    // An empty error means the case must verify and answer the trusted comment it was signed with.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(verified) << c.label << ": " << verified.error().message();
      EXPECT_EQ(parsed->trustedComment, "version:0.1.2 file:p") << c.label;
    } else {
      ASSERT_FALSE(verified) << c.label;
      // Errors are matched by a part of their message, so rewording a message in minisign.cpp
      // needs the same change here.
      EXPECT_NE(verified.error().message().find(c.error), std::string::npos)
          << c.label << ": " << verified.error().message();
    }
  }
}

TEST(Minisign, RefusesLegacySignaturesAndMalformedText) {
  TempDir dir;
  const KeyPair key = KeyPair::make(dir.path, "release");
  const std::string file = dir.path + "/f";
  writeText(file, "hello");
  // With -l minisign writes a legacy signature, which parseSignature must refuse with a message
  // naming it.
  ASSERT_EQ(framework::testing::runProgram({"minisign", "-S", "-l", "-s", key.secretKeyFile, "-m",
                                            file, "-x", file + ".legacy", "-t", "version:1.0.0"}),
            0);
  common::Result<Signature> legacy = parseSignature(readText(file + ".legacy"));
  ASSERT_FALSE(legacy);
  EXPECT_NE(legacy.error().message().find("legacy"), std::string::npos) << legacy.error().message();

  // Each text has fewer than the four lines a signature file needs.
  for (const char* text : {"", "untrusted comment: x\n", "untrusted comment: x\nRUQ=\n"}) {
    EXPECT_FALSE(parseSignature(text)) << text;
  }
  // Each of these, the empty text included, must be refused as a public key.
  for (const char* k : {"", "not base64!", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    EXPECT_FALSE(parsePublicKey(k)) << k;
  }
}

TEST(Minisign, DecodesStandardBase64Only) {
  const std::pair<const char*, const char*> good[] = {
      {"aGVsbG8=", "hello"}, {"aGk=", "hi"}, {"YWJj", "abc"}};
  for (const auto& [text, bytes] : good) {
    common::Result<std::string> decoded = decodeBase64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  // These fail in turn for a length that is not a multiple of four, a pad before the third place,
  // URL-safe characters, a group of pads alone and padding in a group that is not the last.
  for (const char* bad : {"aGVsbG8", "aGVsb=8=", "a-_b", "====", "aGk=aGk="}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
  const std::string binary("\xff\x00\x10", 3);
  // A zero byte and a byte above 0x7f must survive a round trip through the rig's encoder.
  EXPECT_EQ(*decodeBase64(base64(binary)), binary);
}

}  // namespace
}  // namespace framework::minisign
