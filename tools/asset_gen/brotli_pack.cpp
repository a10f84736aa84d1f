#include "asset_gen/brotli_pack.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstring>

namespace yelt::asset_gen {
namespace {

// Writes bit fields least significant bit first, as the Brotli format reads them.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) {
                out_.push_back(0);
            }
            out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> i) & 1U) << used_));
            used_ = (used_ + 1) % 8;
        }
    }

    // Pads with zero bits up to the next byte boundary.
    void align() { used_ = 0; }

  private:
    std::vector<std::uint8_t>& out_;
    int used_ = 0;
};

constexpr std::size_t max_stored_block = std::size_t{1} << 24;

// The number of nibbles of MLEN - 1: the fewest of 4, 5 or 6 that hold it, since a longer form
// whose last nibble is zero is invalid.
int length_nibbles(std::size_t length) {
    const std::size_t value = length - 1;
    if (value < (std::size_t{1} << 16)) {
        return 4;
    }
    return value < (std::size_t{1} << 20) ? 5 : 6;
}

std::vector<std::uint8_t> compressed_stream(std::span<const std::uint8_t> file, int quality) {
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(file.size()), 64);
    std::vector<std::uint8_t> out(size);
    if (BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, file.size(), file.data(),
                              &size, out.data()) == BROTLI_FALSE) {
        return {};
    }
    out.resize(size);
    return out;
}

bool decodes_to(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> decoded(std::max<std::size_t>(file.size(), 1));
    std::size_t size = decoded.size();
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, decoded.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        return false;
    }
    return size == file.size() && std::equal(file.begin(), file.end(), decoded.begin());
}

}  // namespace

std::vector<std::uint8_t> stored_brotli_stream(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> out;
    out.reserve(file.size() + 8);
    BitWriter bits(out);
    // WBITS: 1, then 3 bits of (window bits - 17).
    bits.put(1, 1);
    bits.put(static_cast<std::uint32_t>(window_bits - 17), 3);
    while (!file.empty()) {
        const std::size_t length = std::min(file.size(), max_stored_block);
        const int nibbles = length_nibbles(length);
        bits.put(0, 1);                                                 // ISLAST
        bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);           // MNIBBLES
        bits.put(static_cast<std::uint32_t>(length - 1), nibbles * 4);  // MLEN - 1
        bits.put(1, 1);                                                 // ISUNCOMPRESSED
        bits.align();
        out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        file = file.subspan(length);
    }
    bits.put(1, 1);  // ISLAST
    bits.put(1, 1);  // ISLASTEMPTY
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> pack_brotli_stream(
    std::span<const std::uint8_t> file, int quality) {
    std::vector<std::uint8_t> stream = compressed_stream(file, quality);
    if (stream.empty()) {
        return std::unexpected(std::string("the Brotli encoder failed"));
    }
    // Also taken for an empty file, for which the encoder declares a smaller window.
    std::vector<std::uint8_t> stored = stored_brotli_stream(file);
    if (stored.size() <= stream.size()) {
        stream = std::move(stored);
    }
    if (!decodes_to(stream, file)) {
        return std::unexpected(std::string("the Brotli stream does not decode to the file"));
    }
    return stream;
}

}  // namespace yelt::asset_gen
