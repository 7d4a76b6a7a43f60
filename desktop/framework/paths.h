// Where the application keeps its files on Linux.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace framework {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier. Not created.
common::Result<std::filesystem::path> appDataDir(std::string_view identifier);

// The program's own executable file.
common::Result<std::filesystem::path> executablePath();

// The folder of the program's own executable.
common::Result<std::filesystem::path> resourceDir();

}  // namespace framework
