/*
 * Round-trips data through the Brotli encoder and decode_brotli_stream. The helpers build a plain
 * text of an exact size and compress it in one call; the tests then check that a complete stream
 * gives back the same bytes and that a shortened or lengthened one gives no value.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "window/assets/brotli_stream.hpp"

namespace yelt::window::asset_tests {
namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain, int window_bits) {
    // The size starts as the upper bound for the output buffer; the encoder overwrites it with the
    // length really written, to which the buffer is then cut.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    std::vector<std::uint8_t> stream(size);
    EXPECT_EQ(BrotliEncoderCompress(1, window_bits, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                                    &size, stream.data()),
              BROTLI_TRUE);
    stream.resize(size);
    return stream;
}

// Text with little repetition at short range, so that its stream is not tiny.
std::vector<std::uint8_t> counting_text(std::size_t size) {
    std::vector<std::uint8_t> text;
    text.reserve(size);
    for (std::uint32_t n = 0; text.size() < size; ++n) {
        // The product wraps modulo 2^32, so the text begins "0,2654435761,1013904226,".
        const std::string line = std::to_string(n * 2654435761U) + ",";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The last number may run past the size and is cut here; size 1 leaves just "0".
    text.resize(size);
    return text;
}

TEST(BrotliStream, DecodesWholeFilesOfAnySize) {
    // Larger than the decoder's 4 MiB window, so the output leaves it in several pieces.
    for (const std::size_t size : {std::size_t{1}, std::size_t{70'000}, std::size_t{9'500'000}}) {
        const auto plain = counting_text(size);
        const auto decoded = decode_brotli_stream(compress(plain, 22));
        ASSERT_TRUE(decoded.has_value()) << size;
        EXPECT_TRUE(*decoded == plain) << size;
    }
}

TEST(BrotliStream, RefusesStreamsCutShortOrFollowedByMore) {
    const auto plain = counting_text(200'000);
    const auto stream = compress(plain, 22);
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
        const std::vector<std::uint8_t> head(stream.begin(),
                                             stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(decode_brotli_stream(head).has_value()) << cut;
    }
    auto longer = stream;
    longer.push_back(0x3B);
    EXPECT_FALSE(decode_brotli_stream(longer).has_value());
    // The untouched stream must still decode, which ties the refusals above to the cut or the
    // added byte.
    EXPECT_TRUE(decode_brotli_stream(stream).has_value());
}

}  // namespace
}  // namespace yelt::window::asset_tests
