#pragma once

#include <string>
#include <system_error>

namespace yelt {

// The text of a failed system call as the member is shown it: the system's message for the
// error code followed by " (os error <code>)", for instance
// "No such file or directory (os error 2)". Always valid UTF-8.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace yelt
