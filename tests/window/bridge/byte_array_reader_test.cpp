/*
 * Holds the vector kernels of the byte array reader to the results of the element-by-element
 * reader, for valid and invalid JSON alike. Each test produces many texts and passes them to
 * expect_same, which compares the values or the error text. Kernels that the processor lacks are
 * left out, and a test with none left is skipped.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "window/bridge/byte_array_reader.hpp"

namespace yelt::window {
namespace {

constexpr ByteArrayKernel vector_kernels[] = {ByteArrayKernel::ssse3, ByteArrayKernel::avx2};

const char* kernel_name(ByteArrayKernel kernel) {
    return kernel == ByteArrayKernel::avx2 ? "avx2" : "ssse3";
}

// The vector kernels this processor has; the test is skipped where it has none.
std::vector<ByteArrayKernel> available_vector_kernels() {
    std::vector<ByteArrayKernel> kernels;
    for (auto kernel : vector_kernels) {
        if (byte_array_kernel_available(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

// Turning both outcomes into text lets one comparison cover values and error messages, and the
// prefixes keep an empty array, "bytes:", apart from any error.
std::string show(const std::expected<std::vector<std::uint8_t>, Reason>& result) {
    if (!result) {
        return "error: " + result.error();
    }
    std::string text = "bytes:";
    for (auto byte : *result) {
        text += " " + std::to_string(byte);
    }
    return text;
}

// Every vector kernel reads `json` exactly as the element-by-element reader does.
void expect_same(const std::string& json, const std::vector<ByteArrayKernel>& kernels) {
    const auto expected = read_byte_array_with(json, ByteArrayKernel::element_by_element);
    for (auto kernel : kernels) {
        const auto actual = read_byte_array_with(json, kernel);
        // A failed ASSERT leaves only this function, so a caller that wants to stop must ask
        // HasFatalFailure.
        ASSERT_EQ(show(actual), show(expected)) << kernel_name(kernel) << " reading " << json;
    }
}

// "[" + plain elements taking `offset` bytes + `middle` + plain elements + "]": puts `middle`
// at every place relative to the blocks the vector kernels read.
std::string array_around(std::size_t offset, const std::string& middle) {
    std::string json = "[";
    // An odd offset needs one element of three bytes, the rest being filled in steps of two: 5
    // gives "11,7,". No element with its comma fits in one byte, so offset 1 yields the same three
    // bytes as offset 3.
    if (offset % 2 == 1) {
        json += "11,";
        offset = offset < 3 ? 0 : offset - 3;
    }
    for (std::size_t i = 0; i < offset / 2; ++i) {
        json += "7,";
    }
    json += middle;
    // The tail runs from ",10" to ",123", so valid elements of two and three digits follow the
    // middle part.
    for (int i = 0; i < 24; ++i) {
        json += ",1" + std::to_string(i);
    }
    return json + "]";
}

TEST(ByteArrayKernels, ReadTrickyElementsAsTheElementReaderDoes) {
    const auto kernels = available_vector_kernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector kernel on this processor";
    }
    const std::vector<std::string> middles = {
        // Values at the edges of one, two and three digits, and the largest byte.
        "0", "9", "10", "99", "100", "199", "200", "249", "250", "255", "-0",
        // Out of range, leading zeros, too many digits.
        "256", "260", "299", "300", "999", "1000", "2550", "00", "01", "010", "012", "0255",
        "18446744073709551615", "18446744073709551616",
        // Not whole numbers from 0 to 255, and not numbers at all.
        "-1", "-", "+1", "5.0", "5.", "1e2", "1E2", "2e", "0x1", "\"5\"", "\"\"", "null", "true",
        "false", "[1]", "[]", "{}", "{\"a\":1}", "a", "\xff", std::string(1, '\0'),
        // Separators and white space as JSON allows them, and as it does not.
        "5 ,6", "5\n,6", "5 , 6", "5,\n\t\r 6", "5,,6", "", " ", "5 6", "5\v,6", "5\f,6",
        "1,2,3,4,5,6,7,8,9,0", "255,255,255,255,255,255,255,255,255,255",
        // The end of the array, early or twice.
        "1]", "1],2", "1] ", "1]]", "1,]"};
    // 80 offsets reach past two full 32-byte AVX2 registers, so each middle part also falls across
    // their borders.
    for (std::size_t offset = 0; offset < 80; ++offset) {
        for (const auto& middle : middles) {
            expect_same(array_around(offset, middle), kernels);
        }
    }
}

TEST(ByteArrayKernels, ReadWhiteSpaceAnywhereAsTheElementReaderDoes) {
    const auto kernels = available_vector_kernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector kernel on this processor";
    }
    std::string base = "[";
    for (int i = 0; i < 40; ++i) {
        // The factor 53 mixes the digit counts: 0, 53, 106, 159, 212, 9 and so on.
        base += (i ? "," : "") + std::to_string((i * 53) % 256);
    }
    base += "]";
    for (const std::string space : {" ", "\n", "\t", "\r\n", "      ", "\x0b"}) {
        // Both ends are included, so the space also lands before the opening and after the closing
        // bracket, and between the digits of a number.
        for (std::size_t at = 0; at <= base.size(); ++at) {
            expect_same(base.substr(0, at) + space + base.substr(at), kernels);
        }
    }
}

TEST(ByteArrayKernels, ReadCutShortArraysAsTheElementReaderDoes) {
    const auto kernels = available_vector_kernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector kernel on this processor";
    }
    std::string json = "[";
    for (int i = 0; i < 60; ++i) {
        json += (i ? ", " : "") + std::to_string((i * 97) % 256);
    }
    json += "]";
    // Takes each proper prefix, from the empty text up to the one that lacks just the closing
    // bracket. Some end inside a number, such as "19" out of "194".
    for (std::size_t length = 0; length < json.size(); ++length) {
        expect_same(json.substr(0, length), kernels);
    }
}

// Random arrays, each written with random white space and then perhaps spoiled at one place.
TEST(ByteArrayKernels, ReadRandomArraysAsTheElementReaderDoes) {
    const auto kernels = available_vector_kernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector kernel on this processor";
    }
    // The seed is fixed, so the generator gives the same number sequence on each run.
    std::mt19937 random(20261216);
    auto below = [&](unsigned n) {
        return static_cast<unsigned>(random() % n);
    };
    const std::string spaces[] = {" ", "\n", "\t", "\r", "  ", "\n    "};
    const std::string spoilers = "0123456789,[]- .e\"x";
    for (int round = 0; round < 3000; ++round) {
        const unsigned count = below(300);
        // About one round in four is dense with white space, at one chance in 3 per place; the
        // others have one in 40, which leaves long runs of plain elements.
        const unsigned space_odds = below(4) == 0 ? 3 : 40;
        auto maybe_space = [&] {
            return below(space_odds) == 0 ? spaces[below(6)] : "";
        };
        std::vector<std::uint8_t> values;
        std::string json = maybe_space() + "[" + maybe_space();
        for (unsigned i = 0; i < count; ++i) {
            values.push_back(static_cast<std::uint8_t>(below(256)));
            if (i != 0) {
                json += maybe_space() + "," + maybe_space();
            }
            json += std::to_string(values.back());
        }
        json += maybe_space() + "]" + maybe_space();
        // The element reader is itself checked against the values that were written, so the
        // comparison below does not rest on its word alone.
        const auto read = read_byte_array_with(json, ByteArrayKernel::element_by_element);
        ASSERT_TRUE(read.has_value()) << json << " " << read.error();
        EXPECT_EQ(*read, values) << json;
        expect_same(json, kernels);
        if (HasFatalFailure()) {
            return;
        }
        std::string spoiled = json;
        // The text holds at least the two brackets, so the modulus is never zero.
        const std::size_t at = below(static_cast<unsigned>(spoiled.size()));
        // One character is replaced, removed or inserted. The result may still be a valid array,
        // for instance when a digit replaces a digit, so only agreement between the readers is
        // asked for, not an error.
        switch (below(3)) {
            case 0:
                spoiled[at] = spoilers[below(static_cast<unsigned>(spoilers.size()))];
                break;
            case 1:
                spoiled.erase(at, 1);
                break;
            default:
                spoiled.insert(at, 1, spoilers[below(static_cast<unsigned>(spoilers.size()))]);
                break;
        }
        expect_same(spoiled, kernels);
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace yelt::window
