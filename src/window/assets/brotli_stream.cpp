#include "window/assets/brotli_stream.hpp"

#include <brotli/decode.h>

#include <memory>

namespace yelt::window {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli_stream(
    std::span<const std::uint8_t> stream) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    for (;;) {
        // The decoder decodes into its own window buffer; the output is taken from there, so each
        // decoded byte is copied once and the buffer grows by whole pieces of known size.
        std::size_t available_out = 0;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(decoder.get()) == BROTLI_TRUE) {
            std::size_t size = 0;
            const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder.get(), &size);
            out.insert(out.end(), piece, piece + size);
        }
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::nullopt;
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                // An error, or a stream that ends before its last meta-block.
                return std::nullopt;
        }
    }
}

}  // namespace yelt::window
