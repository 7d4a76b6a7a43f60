#include "common/errno_text.h"

#include <cstring>

namespace common {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Lower-case a capital that starts a word, not an acronym ("EOF").
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace common
