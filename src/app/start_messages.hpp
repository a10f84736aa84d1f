#pragma once

// The texts a start shows the member before the program's window exists.

#include <string_view>

namespace yelt::app::start_messages {

// A later start found the copy that runs for this account, but it did not take the hand-over.
inline constexpr std::string_view copy_not_answering_caption = "Yelt";
inline constexpr std::string_view copy_not_answering =
    "Yelt is already running for this account but is not answering. Close it, or end it in the "
    "system monitor, and start Yelt again.";

}  // namespace yelt::app::start_messages
