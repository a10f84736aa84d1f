#include "common/os_error.hpp"

#include "common/text_format.hpp"
#include "common/utf8.hpp"

namespace yelt {

std::string os_error_text(int error_number) {
    // The system's message is in the locale's character set, which need not be UTF-8 (a Latin-1
    // LC_MESSAGES gives "Op\xE9ration non permise"); the text goes to the interface as UTF-8.
    return format_text("{} (os error {})",
                       repair_utf8(std::system_category().message(error_number)), error_number);
}

std::string os_error_text(const std::error_code& error) {
    return os_error_text(error.value());
}

}  // namespace yelt
