// What an update package may hold: regular files, folders and symbolic
// links that stay inside the program's folder, and not too many of them.
// A valid signature says who made a package, not that unpacking it is
// harmless: a device node, a FIFO, a set-id file or a link out of the folder
// would be installed with the user's rights (root's, for a root install).
#pragma once

#include <cstddef>
#include <filesystem>

#include "common/result.h"

namespace framework::updater {

// A thousand times the entries of the program's package (ten): more is no
// package of the program, and would fill the disk and the time to unpack it.
inline constexpr std::size_t kMaxPackageEntries = 10000;

// Reads the gzip tar archive's listing without unpacking anything: refuses
// members that are neither files, folders, symbolic links nor hard links,
// and more than `maxEntries` members.
common::Status checkListing(const std::filesystem::path& archive, std::size_t maxEntries);

// Walks the unpacked folder `top` without following links: refuses anything
// but regular files, folders and relative symbolic links that lead to a
// place inside `top`, and more than `maxEntries` entries; clears the set-id
// and sticky bits of what it keeps.
common::Status checkUnpacked(const std::filesystem::path& top, std::size_t maxEntries);

}  // namespace framework::updater
