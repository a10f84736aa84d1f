#pragma once

#include <string_view>

namespace yelt::original_save {

// The printable ASCII characters that Windows allows in no file or directory name.
inline constexpr std::string_view windows_reserved_characters = "<>:\"/\\|?*";

// Whether `name` (UTF-8, as the file system gives it) is a file or directory name that Windows
// accepts as an ordinary name: valid Unicode, 1 to 255 UTF-16 units, not ending in a blank or a
// dot, free of control characters and of <>:"/\|?*, and whose stem (the text before the first
// dot, ASCII letters upper-cased) is not a device name such as CON, NUL, COM1 or LPT¹. Saved files
// travel to Windows machines, so these rules hold on every platform.
bool validate_windows_filename(std::string_view name);

}  // namespace yelt::original_save
