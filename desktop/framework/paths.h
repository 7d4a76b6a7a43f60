// Where the application keeps its files on Linux.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/result.h"

namespace framework {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier. Not created.
Result<std::filesystem::path> appDataDir(std::string_view identifier);

// The program's own executable file.
Result<std::filesystem::path> executablePath();

// The folder of the program's own executable.
Result<std::filesystem::path> resourceDir();

}  // namespace framework
