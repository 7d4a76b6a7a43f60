/*
 * Reads the update endpoint's answer, the fields a signature's trusted comment names and a package
 * address's file name, and ranks versions by semantic-versioning precedence. parse turns a version
 * into three numbers and its pre-release identifiers. parseRelease uses it only to refuse a
 * non-version; compareVersions uses it to rank two, with comparePre ranking one pair of
 * identifiers.
 */
#include "framework/plugins/updater/release.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace framework::updater {
namespace {

// Each search resumes past the inserted text, so a replacement that itself contains `what` is not
// replaced again.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string_view withoutV(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  return v;
}

// Always returns at least one piece: "" gives {""} and "a..b" gives {"a", "", "b"}. With no
// separator left, at - from is huge and substr clamps it to the rest.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  for (size_t from = 0;;) {
    const size_t at = text.find(by, from);
    out.push_back(text.substr(from, at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// No leading zero except "0" itself, so "01" and "" are refused.
bool isNumber(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Parsed {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;  // empty: a release, which outranks any pre-release
};

// Build metadata after "+" is dropped first, so it never affects order. E.g. "v1.0.0-rc.1+b.5"
// gives core {1,0,0} and pre {"rc","1"}; a number past 64 bits fails from_chars, and so does the
// version.
std::optional<Parsed> parse(std::string_view v) {
  v = withoutV(v);
  v = v.substr(0, v.find('+'));
  const size_t dash = v.find('-');
  const std::vector<std::string_view> core = split(v.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  Parsed p;
  for (int i = 0; i < 3; ++i) {
    if (!isNumber(core[i])) return std::nullopt;
    auto [end, ec] = std::from_chars(core[i].data(), core[i].data() + core[i].size(), p.core[i]);
    if (ec != std::errc()) return std::nullopt;
  }
  // An empty identifier catches both "1.0.0-" and "1.0.0-a..b".
  if (dash != std::string_view::npos) {
    p.pre = split(v.substr(dash + 1), '.');
    for (std::string_view id : p.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  return p;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numeric identifiers compare by length, then by characters: "2" against "11" gives -1. Only the
// sign of the result counts.
int comparePre(std::string_view a, std::string_view b) {
  const bool an = allDigits(a);
  const bool bn = allDigits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b);
}

// A missing key or a non-string value reads as empty, so "version": 1 is refused as missing.
std::string text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string fillEndpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view currentVersion) {
  std::string url(endpoint);
  replaceAll(url, "{{target}}", target);
  replaceAll(url, "{{arch}}", arch);
  replaceAll(url, "{{current_version}}", currentVersion);
  return url;
}

common::Result<Release> parseRelease(std::string_view body) {
  // With exceptions off, malformed JSON gives a discarded value, which is no object.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object())
    return common::InvalidArgument("the update endpoint's answer is not a JSON object");
  Release r;
  r.version = std::string(withoutV(text(json, "version")));
  r.notes = text(json, "notes");
  r.pubDate = text(json, "pub_date");
  r.url = text(json, "url");
  r.signature = text(json, "signature");
  if (r.version.empty() || r.url.empty() || r.signature.empty()) {
    return common::InvalidArgument(
        "the update endpoint's answer lacks a version, url or signature");
  }
  if (!parse(r.version))
    return common::InvalidArgument("the offered version \"" + r.version + "\" is no version");
  r.raw = std::move(json);
  return r;
}

common::Result<int> compareVersions(std::string_view a, std::string_view b) {
  const std::optional<Parsed> pa = parse(a);
  const std::optional<Parsed> pb = parse(b);
  if (!pa || !pb)
    return common::InvalidArgument("not a version: \"" + std::string(pa ? b : a) + "\"");
  for (int i = 0; i < 3; ++i) {
    if (pa->core[i] != pb->core[i]) return pa->core[i] < pb->core[i] ? -1 : 1;
  }
  // With equal cores, a release outranks any pre-release: "1.0.0-rc.1" < "1.0.0".
  if (pa->pre.empty() || pb->pre.empty()) {
    return pa->pre.empty() == pb->pre.empty() ? 0 : (pa->pre.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < pa->pre.size() && i < pb->pre.size(); ++i) {
    const int c = comparePre(pa->pre[i], pb->pre[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // When all shared identifiers are equal, the longer list wins, so "alpha" < "alpha.1".
  if (pa->pre.size() == pb->pre.size()) return 0;
  return pa->pre.size() < pb->pre.size() ? -1 : 1;
}

SignedFor signedFor(std::string_view trustedComment) {
  SignedFor found;
  const std::pair<std::string_view, std::string*> keys[] = {{"version:", &found.version},
                                                            {"target:", &found.target},
                                                            {"arch:", &found.arch},
                                                            {"file:", &found.file}};
  for (std::string_view field : split(trustedComment, ' ')) {
    for (std::string_view part : split(field, '\t')) {
      for (const auto& [key, into] : keys) {
        // A key counts only at a piece's start ("xarch:" is no "arch:") and only while its field
        // is still empty, so the first non-empty value wins.
        if (part.starts_with(key) && into->empty()) into->assign(part.substr(key.size()));
      }
    }
  }
  return found;
}

std::string fileNameOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t slash = url.rfind('/');
  // An address without a path names no file.
  if (slash == std::string_view::npos) return {};
  return std::string(url.substr(slash + 1));
}

}  // namespace framework::updater
