#pragma once
// Texts for failed system calls, in the lower-case form the rest of the system's errors use.
#include <string>

namespace platform {

// "inappropriate ioctl for device" for ENOTTY.
std::string ErrnoText(int error_number);

}  // namespace platform
