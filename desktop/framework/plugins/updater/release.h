// What the update endpoint answers and how its address is made: the
// endpoint's template with the target, the architecture and the running
// version put in, and the release it offers.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.h"

namespace framework::updater {

struct Release {
  std::string version;    // without a leading "v"
  std::string notes;      // may be empty
  std::string pubDate;    // RFC 3339, may be empty
  std::string url;        // the package
  std::string signature;  // the package's minisign signature file, base64
  nlohmann::json raw;     // the whole answer
};

// Puts target, arch and version in place of {{target}}, {{arch}} and
// {{current_version}}.
std::string fillEndpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view currentVersion);

// The release in the endpoint's JSON answer; an answer that lacks a version,
// a package address or a signature is refused.
common::Result<Release> parseRelease(std::string_view body);

// Compares two versions "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (a leading "v" is
// allowed) by semantic-versioning precedence: <0, 0 or >0; an error when
// either is not such a version.
common::Result<int> compareVersions(std::string_view a, std::string_view b);

// What a package's signature says it was made for: the trusted comment's
// blank- or tab-separated fields "version:", "target:", "arch:" and "file:".
// A field the comment lacks stays empty; of two alike the first counts.
struct SignedFor {
  std::string version;
  std::string target;
  std::string arch;
  std::string file;
};
SignedFor signedFor(std::string_view trustedComment);

// The name of the file an address downloads: the last segment of its path.
std::string fileNameOf(std::string_view url);

}  // namespace framework::updater
