#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace yelt::workforce_broker {

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case) joined by "-". Version and
// variant are not checked: the broker's references, attempt ids and session ids use this form.
bool is_uuid_text(std::string_view text);

// A fresh version-4 UUID in lower case, from the secure random source, or the source's error.
std::expected<std::string, std::error_code> new_request_id();

// The current UTC time in whole milliseconds since 1970.
std::int64_t broker_now_ms();

}  // namespace yelt::workforce_broker
