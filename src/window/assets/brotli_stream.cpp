#include "window/assets/brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace yelt::window {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The room to give the buffer when the decoder has filled it: the whole output as projected from
// the bytes read so far, with an eighth more for the error of the projection, and at least half
// again what is there, so that a poor projection still grows the buffer geometrically.
std::size_t grown_size(std::size_t produced, std::size_t consumed, std::size_t stream_size) {
    std::size_t projected = produced;
    if (consumed > 0 && consumed < stream_size) {
        projected = static_cast<std::size_t>(static_cast<double>(produced) *
                                             static_cast<double>(stream_size) /
                                             static_cast<double>(consumed));
    }
    constexpr std::size_t minimum_room = 4096;
    return std::max({projected + projected / 8, produced + produced / 2, produced + minimum_room});
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli_stream(
    std::span<const std::uint8_t> stream) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 1));
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::size_t produced = 0;
    for (;;) {
        std::uint8_t* next_out = out.data() + produced;
        std::size_t available_out = out.size() - produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = static_cast<std::size_t>(next_out - out.data());
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::nullopt;
                }
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: {
                const std::size_t consumed = stream.size() - available_in;
                const std::size_t next_size = grown_size(produced, consumed, stream.size());
                out.resize(produced);
                out.resize(next_size);
                break;
            }
            default:
                // An error, or a stream that ends before its last meta-block.
                return std::nullopt;
        }
    }
}

}  // namespace yelt::window
