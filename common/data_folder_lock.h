// One server per data folder: each keeps its own memory of the stores and
// rewrites their files whole, so a second one would undo the first's changes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace common {

// The exit code of a start refused because another server holds the folder;
// the program that started it tells its user by it.
inline constexpr int kDataFolderHeldExitCode = 3;

// Holds `home` itself for as long as the descriptor lives; the kernel lets
// it go when the process ends, however it ends. A holder still on its way
// out is waited for up to `patience`; after that the call fails with
// kInvalidArgument, naming the folder and `holder`, the program that may
// hold it.
Result<FileDescriptor> lockDataFolder(const std::string& home, std::string_view holder,
                                      std::chrono::milliseconds patience);

}  // namespace common
