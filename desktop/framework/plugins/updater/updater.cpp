/*
 * Carries out the updater's two steps. check asks each endpoint in turn and offers a release only
 * if it parses and is newer than the running version. downloadAndInstall refuses in order: the
 * install folder must be replaceable, and the key and signature must parse, before any byte is
 * fetched. The package then streams into a staging folder, bounded in size and hashed as it
 * arrives, and the signature and what it names are checked before unpacking. StagingGuard removes
 * the staging folder on every early return.
 */
#include "framework/plugins/updater/updater.h"

#include <fstream>
#include <optional>
#include <system_error>

#include "framework/plugins/updater/install.h"
#include "framework/plugins/updater/minisign.h"
#include "framework/plugins/updater/package_contents.h"

namespace framework::updater {
namespace {

namespace fs = std::filesystem;

// Removes the staging folder on every way out unless told to keep it.
struct StagingGuard {
  // Emptying `dir` keeps the folder; removal errors are ignored because a destructor cannot report
  // them.
  fs::path dir;
  ~StagingGuard() {
    if (dir.empty()) return;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The signature must name what this install is, or a validly signed package
// could install where it was not meant to: an older version offered as a
// newer one, or the same version built for another system or processor.
common::Status checkSignedFor(std::string_view trustedComment, const Settings& settings,
                              const Release& release) {
  const SignedFor signedAs = signedFor(trustedComment);
  const std::string file = fileNameOf(release.url);
  const struct {
    const std::string& named;
    const std::string& wanted;
    const char* what;
  } fields[] = {{signedAs.version, release.version, "version"},
                {signedAs.target, settings.target, "target"},
                {signedAs.arch, settings.arch, "architecture"},
                {signedAs.file, file, "file"}};
  // Fields are checked in the order version, target, architecture, file, and the first mismatch is
  // reported. An empty wanted value never matches, so a setting or address that names nothing
  // cannot be satisfied by a comment that omits the field; a comment lacking the field is reported
  // as "(none named)".
  for (const auto& f : fields) {
    if (!f.wanted.empty() && f.named == f.wanted) continue;
    return common::InvalidArgument("the update package is signed for another " +
                                   std::string(f.what) + " than " + f.wanted + " (" +
                                   (f.named.empty() ? "none named" : f.named) + ")");
  }
  return common::Ok();
}

}  // namespace

common::Result<std::optional<Release>> Updater::check() const {
  if (settings_.endpoints.empty()) return common::InvalidArgument("the updater has no endpoint");
  // The last endpoint's failure, with its kind, is the one reported.
  std::optional<common::Error> failure;
  for (const std::string& endpoint : settings_.endpoints) {
    const std::string url =
        fillEndpoint(endpoint, settings_.target, settings_.arch, settings_.currentVersion);
    common::Result<TextResponse> answer = fetchText(url, settings_.trust);
    if (!answer) {
      failure = answer.error().wrap("the update check failed: ");
      continue;
    }
    // A 204 ends the check with no release; later endpoints are not asked.
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status != 200) {
      failure =
          common::Repository("the update endpoint answered " + std::to_string(answer->status));
      continue;
    }
    common::Result<Release> release = parseRelease(answer->body);
    if (!release) {
      failure = release.error();
      continue;
    }
    common::Result<int> order = compareVersions(release->version, settings_.currentVersion);
    // The offered version already parsed, so this error concerns the running version, and no other
    // endpoint would change it.
    if (!order) return order.error();
    if (*order <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  // Reached only when every endpoint failed, so failure is set.
  return *failure;
}

common::Status Updater::downloadAndInstall(const Release& release,
                                           const DownloadEvents& events) const {
  // Refused before anything is fetched: nothing would be allowed to change.
  if (common::Status writable = checkReplaceable(settings_.installDir); !writable) return writable;
  common::Result<minisign::PublicKey> key = minisign::parsePublicKey(settings_.pubkey);
  if (!key) return key.error();
  common::Result<std::string> signatureFile = minisign::decodeBase64(release.signature);
  if (!signatureFile) return common::InvalidArgument("the update signature is not base64");
  common::Result<minisign::Signature> signature = minisign::parseSignature(*signatureFile);
  if (!signature) return signature.error();

  // The guard exists from here on, so every later return removes the staging folder and its
  // download.
  common::Result<fs::path> staging = makeStaging(settings_.installDir);
  if (!staging) return staging.error();
  StagingGuard guard{*staging};
  const fs::path archive = *staging / "package.tar.gz";
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out)
    return common::FileSystem("cannot write the update package beside " +
                              settings_.installDir.string());

  minisign::Blake2b512 digest;
  const std::uint64_t bound = settings_.maxPackageBytes;
  std::uint64_t received = 0;
  StreamHandlers handlers;
  handlers.onStart = [&](std::optional<std::uint64_t> length) -> common::Status {
    // An announced length equal to the bound is allowed.
    if (length && *length > bound) {
      return common::InvalidArgument("the update package is " + std::to_string(*length) +
                                     " bytes, more than the " + std::to_string(bound) +
                                     " an update may be");
    }
    events({DownloadEvent::Kind::kStarted, length, 0});
    return common::Ok();
  };
  handlers.onPiece = [&](std::string_view piece) -> common::Status {
    // Counted before writing, so the piece that crosses the bound is neither written, hashed nor
    // reported: with a 1 MiB bound, at most 1048576 bytes reach the disk.
    received += piece.size();
    if (received > bound) {
      return common::InvalidArgument("the update package grew past the " + std::to_string(bound) +
                                     " bytes an update may be");
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return common::FileSystem("cannot write the update package: the disk may be full");
    // Hashing as pieces arrive gives verify its digest without reading the file again.
    digest.update(piece);
    events({DownloadEvent::Kind::kProgress, std::nullopt, piece.size()});
    return common::Ok();
  };
  if (common::Status fetched = fetchStream(release.url, settings_.trust, handlers); !fetched) {
    return fetched.error().wrap("the update download failed: ");
  }
  // Closing flushes the buffer, so a write that fails only now is still caught.
  out.close();
  if (!out) return common::FileSystem("cannot write the update package: the disk may be full");
  events({DownloadEvent::Kind::kFinished, std::nullopt, 0});

  if (common::Status verified = minisign::verify(*key, *signature, digest.finish()); !verified) {
    return verified;
  }
  if (common::Status meant = checkSignedFor(signature->trustedComment, settings_, release);
      !meant) {
    return meant;
  }

  const fs::path unpackInto = *staging / "new";
  std::error_code ec;
  fs::create_directory(unpackInto, ec);
  if (ec) return common::FileSystem("cannot unpack the update: " + ec.message());
  common::Result<fs::path> unpacked =
      unpackPackage(archive, unpackInto, settings_.program, kMaxPackageEntries);
  if (!unpacked) return unpacked.error();
  // The archive is no longer needed; a failure to remove it is ignored.
  fs::remove(archive, ec);
  // exchange swaps the two folders, so the unpacked path then holds the old version, as the
  // install test shows.
  if (common::Status swapped = exchange(settings_.installDir, *unpacked); !swapped) return swapped;
  // The staging folder now holds the old version, which the new program
  // removes once it has started.
  guard.dir.clear();
  return common::Ok();
}

}  // namespace framework::updater
