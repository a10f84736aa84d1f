/*
 * Compares the document check with the plain UTF-8 check, whose verdict serves as the reference.
 * One test slides chosen sequences through every position of padded texts, the other scatters
 * random bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/utf8.hpp"
#include "workspace_cache/document_text.hpp"

namespace yelt::workspace_cache {
namespace {

// Sequences well-formed and not, placed across the 64-byte blocks the check passes over.
TEST(Utf8Document, AnswersAsTheFullCheckWhereverTheBytesSit) {
    // The first three are whole characters. The rest are cut short, stray, overlong, a surrogate,
    // beyond U+10FFFF or never valid.
    const std::string pieces[] = {
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xC3",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\x80",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xFF",
        "\xC3\xA9\xC3",
        "\xA9",
    };
    int refused = 0;
    // With size 64 and position 63, a three-byte piece covers offsets 63 to 65 and crosses the
    // block border.
    for (const std::size_t size : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const auto& piece : pieces) {
                std::string text(size, 'a');
                text.insert(at, piece);
                EXPECT_EQ(is_utf8_document(text), is_valid_utf8(text))
                    << "size " << size << " at " << at;
                refused += is_valid_utf8(text) ? 0 : 1;
            }
        }
    }
    // Guards against both checks accepting everything: ten bad pieces at 886 positions give 8860
    // refusals.
    EXPECT_GT(refused, 1000);
}

TEST(Utf8Document, AnswersAsTheFullCheckForScatteredBytes) {
    // The fixed seed repeats the same texts in each run.
    std::mt19937 random(3);
    const std::string alphabet = "ab\x80\xBF\xC2\xC3\xE0\xE2\xED\xF0\xF4\xFF";
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 64 to 447 bytes, so at least one full block is present.
        std::string text(64 * (1 + random() % 6) + random() % 64, 'x');
        for (std::size_t n = random() % 4; n > 0; --n) {
            const std::size_t at = random() % text.size();
            text[at] = alphabet[random() % alphabet.size()];
            if (random() % 2 == 0 && at + 3 < text.size()) {
                // Often a whole sequence, so that some texts are well-formed.
                text.replace(at, 3, "\xE2\x82\xAC");
            }
        }
        EXPECT_EQ(is_utf8_document(text), is_valid_utf8(text)) << round;
    }
}

}  // namespace
}  // namespace yelt::workspace_cache
