// Installing an unpacked package in place of the running one: the new folder
// is made beside the install folder and the two are exchanged by one rename,
// so the install folder is always one whole version. The old version stays
// beside it until the new program has started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace framework::updater {

// The user can replace the folder: it and its parent are writable.
// Otherwise (a system package location) the text says so.
common::Status checkReplaceable(const std::filesystem::path& installDir);

// A new empty folder beside the install folder for one update's download
// and unpacking; it holds the old version after the exchange.
common::Result<std::filesystem::path> makeStaging(const std::filesystem::path& installDir);

// Unpacks a gzip-compressed tar archive into `into` (which exists), without
// the archive's owners. The archive holds one top folder; its path is
// answered. It must hold `program` as an executable file, and only what
// package_contents.h admits, at most `maxEntries` entries.
common::Result<std::filesystem::path> unpackPackage(const std::filesystem::path& archive,
                                                    const std::filesystem::path& into,
                                                    const std::string& program,
                                                    std::size_t maxEntries);

// Exchanges the two folders in one step: afterwards `installDir` holds what
// `unpacked` held and `unpacked` the old version.
common::Status exchange(const std::filesystem::path& installDir,
                        const std::filesystem::path& unpacked);

// Removes what earlier updates left beside the install folder: their staging
// folders with the old versions.
void removeLeftovers(const std::filesystem::path& installDir);

}  // namespace framework::updater
