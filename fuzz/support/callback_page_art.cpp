// The result page's artwork for the fuzzing build: a few bytes in place of the photograph, font
// and wordmark, which the program compiles in from src/oidc/page_assets. The loopback fuzzer
// reads requests; what the page shows does not matter to it.
#include "oidc/callback_page.hpp"

namespace yelt::oidc {
namespace {
constexpr std::uint8_t stand_in[] = {'a', 'r', 't'};
}  // namespace

std::span<const std::uint8_t> callback_page_photograph() {
    return stand_in;
}
std::span<const std::uint8_t> callback_page_font() {
    return stand_in;
}
std::span<const std::uint8_t> callback_page_wordmark() {
    return stand_in;
}

}  // namespace yelt::oidc
