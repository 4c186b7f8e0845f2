/*
 * Turns an errno number into the system's message with its first letter in lower case.
 */
#include "system_error.hpp"

#include <cctype>
#include <cstring>

namespace platform {

std::string ErrnoText(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace platform
