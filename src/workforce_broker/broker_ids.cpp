/*
 * Checks UUID text, makes new request ids and reads the clock in milliseconds. The check and the
 * maker share one table of group lengths, so what new_request_id writes has the form is_uuid_text
 * accepts.
 */
#include "workforce_broker/broker_ids.hpp"

#include <array>
#include <chrono>
#include <cstddef>

#include "common/hex.hpp"
#include "common/try.hpp"
#include "common/url_chars.hpp"
#include "platform/secure_random.hpp"

namespace yelt::workforce_broker {

namespace {
constexpr std::array<std::size_t, 5> uuid_group_lengths = {8, 4, 4, 4, 12};
}

bool is_uuid_text(std::string_view text) {
    std::size_t group = 0;
    std::size_t length = 0;
    for (char c : text) {
        if (c == '-') {
            // The bound on `group` must be tested before the table is indexed: a fifth dash can
            // raise it to 5, and a sixth would then read past the end.
            if (group >= uuid_group_lengths.size() || length != uuid_group_lengths[group]) {
                return false;
            }
            ++group;
            length = 0;
        } else if (url::hex_digit_value(static_cast<unsigned char>(c)) < 0) {
            return false;
        } else {
            ++length;
        }
    }
    // No dash follows the last group, so its length is tested here. Text with too few groups, the
    // empty text included, leaves `group` below 4.
    return group == uuid_group_lengths.size() - 1 && length == uuid_group_lengths.back();
}

std::expected<std::string, std::error_code> new_request_id() {
    std::array<std::uint8_t, 16> bytes{};
    YELT_TRY(platform::fill_secure_random(bytes));
    // These two lines set the version and variant bits and keep the rest random: 0xFF becomes 0x4F
    // in byte 6 and 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    auto digits = hex_lower(bytes);
    std::string id;
    std::size_t at = 0;
    for (auto length : uuid_group_lengths) {
        if (!id.empty()) {
            id.push_back('-');
        }
        id.append(digits, at, length);
        at += length;
    }
    return id;
}

std::int64_t broker_now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace yelt::workforce_broker
