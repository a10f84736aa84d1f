#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "window/bridge/payload.hpp"

namespace yelt::window {

// The ways the byte-array reader can run. Every way gives the same bytes and the same
// refusals: the vector ways read only the plain run of elements and leave the rest to the
// element-by-element way.
enum class ByteArrayKernel { element_by_element, ssse3, avx2 };

// Whether this processor has the instructions of `kernel`.
bool byte_array_kernel_available(ByteArrayKernel kernel);

// read_byte_array (payload.hpp), run the given way; a way this processor lacks reads element by
// element.
std::expected<std::vector<std::uint8_t>, Reason> read_byte_array_with(std::string_view json,
                                                                      ByteArrayKernel kernel);

}  // namespace yelt::window
