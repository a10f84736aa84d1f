#include "common/os_error.hpp"

#include "common/text_format.hpp"

namespace yelt {

std::string os_error_text(int error_number) {
    return format_text("{} (os error {})", std::system_category().message(error_number),
                       error_number);
}

std::string os_error_text(const std::error_code& error) {
    return os_error_text(error.value());
}

}  // namespace yelt
