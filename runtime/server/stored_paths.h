// Paths that records carry, resolved against the data folder. A stored path
// may have been written on another system, so "/" and "\" both separate its
// elements; a record that points outside the data folder counts as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesto::server {

// `stored` normalised lexically with "/" between elements: repeated
// separators and "." dropped, each ".." taking the element before it. Nothing
// when the result is absolute, is ".", or starts with "..".
std::optional<std::string> normaliseStoredPath(std::string_view stored);

// The file a stored path names inside `home`, or nothing when it points outside.
std::optional<std::string> storedFilePath(const std::string& home, std::string_view stored);

// The last element of a file name as a client may send it: "/" and "\"
// separate, trailing separators are ignored, a leading drive ("C:") is
// dropped, and an empty name gives ".".
std::string lastPathElement(std::string_view name);

}  // namespace kesto::server
