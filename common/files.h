// File helpers with the runtime's modes (files 0600, folders 0700) and errors
// as values.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/errno_text.h"
#include "common/result.h"

namespace common {

// The whole file; kNotFound when it does not exist.
Result<std::string> readFile(const std::string& path);

// Creates `path` and its missing parents with mode 0700; an existing folder is fine.
Status makeDirs(const std::string& path);

// Replaces `path` with `data` through the sibling "<path>.tmp": write, fsync,
// rename over `path`, fsync the folder. Power loss leaves the old or the new
// file, never an empty one. Creates the folder first when `makeParent`.
Status writeFileAtomic(const std::string& path, std::string_view data, bool makeParent = true);

// Writes the next piece of a file; a failure ends the write.
using WritePiece = std::function<Status(std::string_view)>;
// writeFileAtomic for a file too big to build whole in memory first: its bytes
// are what `produce` hands to the WritePiece it is given, in order.
Status writeFileAtomicPieces(const std::string& path,
                             const std::function<Status(const WritePiece&)>& produce,
                             bool makeParent = true);

bool fileExists(const std::string& path);
bool isRegularFile(const std::string& path);

// "open x: no such file or directory" from errno, as a kFileSystem error.
Error errnoError(std::string_view op, const std::string& path, int err);
// The same, but kNotFound when the file does not exist (ENOENT), for callers
// to whom a missing file is an answer of its own (an empty store).
Error errnoErrorOrNotFound(std::string_view op, const std::string& path, int err);

// "a/b" from "a" and "b".
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace common
