/*
 * Checks the packed asset table against the fixture folder: its keys, the decoded content, the
 * form of the stored Brotli streams, and the hash sources for the security policy. Expected values
 * are mostly worked out afresh from the files on disk, so a fault in packing cannot hide behind
 * the table's own data. Tables assembled by hand cover page-specific hashes and streams that do
 * not decode.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets_fixture.hpp"
#include "window/assets/interface_asset_table.hpp"
#include "yelt_empty_fixture_assets.hpp"

namespace yelt::window::asset_tests {
namespace {

std::string base64_sha256(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr),
              1);
    // 32 bytes encode to 44 base64 characters, and EVP_EncodeBlock writes a terminating zero after
    // them, hence 45. The length it returns leaves that zero out.
    std::array<unsigned char, 45> text{};
    const int length = EVP_EncodeBlock(text.data(), digest.data(), 32);
    return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)};
}

TEST(AssetTable, HoldsEveryFileOfTheFolderUnderItsKeyInByteOrder) {
    std::vector<std::string> keys;
    for (const AssetEntry& entry : fixture_table().list_assets()) {
        keys.emplace_back(entry.key);
    }
    EXPECT_EQ(keys, fixture_keys());
    // Looks for a key that is greater than or equal to the one after it. Finding none means
    // strictly ascending order, which also rules out duplicate keys.
    EXPECT_TRUE(std::ranges::adjacent_find(keys, std::greater_equal<>{}) == keys.end());
}

TEST(AssetTable, EveryStreamDecodesToItsFileExactly) {
    for (const AssetEntry& entry : fixture_table().list_assets()) {
        const auto decoded = fixture_table().get_asset(entry.key);
        ASSERT_TRUE(decoded.has_value()) << entry.key;
        EXPECT_EQ(*decoded, fixture_file(entry.key)) << entry.key;
    }
    // An empty file is present with no bytes, which callers must be able to tell from a key that
    // is absent.
    const auto empty = fixture_table().get_asset("/empty.txt");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(AssetTable, KeysMayHoldAnyCharacterOfAFileName) {
    const auto odd = fixture_table().get_asset("/odd/na me \"\xC3\xBC\"?.txt");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(std::string(odd->begin(), odd->end()), "odd\n");
}

TEST(AssetTable, AnEmptyFolderGivesAnEmptyTable) {
    const InterfaceAssetTable& empty = yelt::fixtures::empty_assets();
    EXPECT_TRUE(empty.list_assets().empty());
    EXPECT_TRUE(empty.global_csp_hashes.empty());
    EXPECT_TRUE(empty.page_csp_hashes.empty());
    EXPECT_FALSE(empty.get_asset("/index.html").has_value());
    EXPECT_TRUE(empty.csp_hashes_for("/index.html").empty());
}

// The expected files are read before any thread starts and are only read afterwards. Each thread
// counts in its own slot of the array, so the test itself needs no lock either.
TEST(AssetTable, ThreadsDecodeAtTheSameTimeWithoutALock) {
    std::vector<std::vector<std::uint8_t>> expected;
    for (const AssetEntry& entry : fixture_table().list_assets()) {
        expected.push_back(fixture_file(entry.key));
    }
    std::array<std::size_t, 4> mismatches{};
    {
        // The inner block ends the life of the jthreads, whose destructors join them; only then
        // are the counts compared.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    const auto entries = fixture_table().list_assets();
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        if (fixture_table().get_asset(entries[i].key) != expected[i]) {
                            ++mismatches[t];
                        }
                    }
                }
            });
        }
    }
    EXPECT_EQ(mismatches, (std::array<std::size_t, 4>{}));
}

TEST(AssetTable, EveryStreamDeclaresA22BitWindow) {
    for (const AssetEntry& entry : fixture_table().list_assets()) {
        // The check that follows reads the first byte, so an empty stream has to stop the test
        // here. Only the low four bits are compared, 1 + 10 = 11, as the bits above them already
        // belong to the next header.
        ASSERT_FALSE(entry.content.empty()) << entry.key;
        // WBITS, read from the lowest bit: 1, then 3 bits holding 22 - 17.
        EXPECT_EQ(entry.content[0] & 0x0F, 0x01 | (5 << 1)) << entry.key;
    }
}

TEST(AssetTable, FilesThatDoNotCompressAreOneStoredMetaBlock) {
    struct Case {
        std::string_view key;
        std::size_t header_bytes;  // WBITS and the meta-block header with 4 or 5 length nibbles
    };
    // The header takes 4 bits for WBITS, 1 for ISLAST, 2 for the nibble count, 16 for the length
    // and 1 for the uncompressed flag: 24 bits, or 3 bytes. The photo's 70000 bytes need a fifth
    // length nibble, which makes 28 bits, padded to 4 bytes.
    for (const Case& c : {Case{"/fonts/Test-Regular.woff2", 3},
                          Case{"/assets/photo-T3st0006.jpg", 4}, Case{"/pdf/data.bin", 3}}) {
        const auto file = fixture_file(c.key);
        const auto stream = fixture_stream(c.key);
        // The extra byte is the empty last meta-block that closes the stream.
        ASSERT_EQ(stream.size(), file.size() + c.header_bytes + 1) << c.key;
        EXPECT_TRUE(std::ranges::equal(stream.subspan(c.header_bytes, file.size()), file)) << c.key;
        EXPECT_EQ(stream.back(), 0x03) << c.key;  // ISLAST, ISLASTEMPTY
        EXPECT_EQ(fixture_table().get_asset(c.key)->size(), file.size()) << c.key;
    }
    EXPECT_EQ(fixture_stream("/fonts/Test-Regular.woff2").size(), 1000U + 4);
    EXPECT_EQ(fixture_stream("/assets/photo-T3st0006.jpg").size(), 70000U + 5);
}

TEST(AssetTable, ByteIdenticalFilesShareOneStream) {
    const auto shared = [](std::string_view a, std::string_view b) {
        const auto first = fixture_stream(a);
        const auto second = fixture_stream(b);
        // Comparing the addresses shows that both keys refer to the same storage; equal content
        // alone would not.
        return first.data() == second.data() && first.size() == second.size();
    };
    EXPECT_TRUE(shared("/fonts/Test-Regular.woff2", "/assets/Test-Regular-T3st0005.woff2"));
    EXPECT_TRUE(shared("/brand/mark-white.svg", "/brand/mark-outline-white.svg"));
    EXPECT_EQ(fixture_table().get_asset("/fonts/Test-Regular.woff2"),
              fixture_table().get_asset("/assets/Test-Regular-T3st0005.woff2"));

    std::set<std::vector<std::uint8_t>> distinct_files;
    std::set<const std::uint8_t*> distinct_streams;
    for (const AssetEntry& entry : fixture_table().list_assets()) {
        distinct_files.insert(fixture_file(entry.key));
        distinct_streams.insert(entry.content.data());
    }
    // Files are counted by content and streams by address. Equal counts mean one stream for each
    // distinct content, across the whole table and not just for the pairs named above.
    EXPECT_EQ(distinct_streams.size(), distinct_files.size());
}

// The table does none of the fallbacks of request resolution: an added slash, a missing one or
// another case finds nothing, and "/" is not the start page here.
TEST(AssetTable, KeysMatchExactlyByteForByte) {
    for (std::string_view key : {"/Index.html", "/INDEX.HTML", "index.html", "/index.html/",
                                 "/index.htm", "/index.html ", "//index.html", "", "/"}) {
        EXPECT_FALSE(fixture_table().get_asset(key).has_value()) << key;
        EXPECT_FALSE(fixture_table().find_stream(key).has_value()) << key;
    }
    EXPECT_TRUE(fixture_table().get_asset("/index.html").has_value());
}

TEST(AssetTable, ScriptHashesCoverEveryScriptSortedByText) {
    const auto hashes = fixture_table().global_csp_hashes;
    std::set<std::string> expected;
    for (const std::string& key : fixture_keys()) {
        if (!key.ends_with(".js")) {
            continue;
        }
        const auto file = fixture_file(key);
        // A script with carriage returns is hashed after its line ends become LF, so the digest of
        // its raw bytes would be wrong; it is left out here and its source is inserted below.
        if (std::ranges::find(file, '\r') == file.end()) {
            expected.insert("'sha256-" + base64_sha256(file) + "'");
        }
    }
    // The script with CR LF and lone CR line ends hashes as "let a = 1;\nlet b = 2;\nlet c = 3;\n".
    expected.insert("'sha256-H6A5dE7HkwtPzvgpL/W4LHXdI7+Gj2Rfv3dMbpL7MVc='");

    ASSERT_EQ(hashes.size(), 4U);
    // Both sides are sets, so scripts with equal content count once; the size check above keeps a
    // repeated source from going unnoticed.
    std::set<std::string> actual;
    for (const CspHashSource& source : hashes) {
        EXPECT_EQ(source.kind, CspHashKind::script);
        EXPECT_EQ(source.text.size(), 53U) << source.text;
        actual.emplace(source.text);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(std::ranges::is_sorted(hashes, {}, &CspHashSource::text));
}

// A page is listed even when it has no sources of its own, and other kinds of file are not listed.
TEST(AssetTable, EveryPageHasAnEmptyListOfItsOwn) {
    std::vector<std::string_view> pages;
    for (const PageCspHashes& page : fixture_table().page_csp_hashes) {
        pages.push_back(page.key);
        EXPECT_TRUE(page.sources.empty()) << page.key;
    }
    EXPECT_EQ(pages, (std::vector<std::string_view>{"/about.html", "/docs/index.html",
                                                    "/google-drive-picker.html", "/index.html"}));
}

TEST(AssetTable, CspHashesForGivesTheGlobalSourcesThenThePagesOwn) {
    const auto global = fixture_table().global_csp_hashes;
    const std::vector<CspHashSource> global_only(global.begin(), global.end());
    for (std::string_view key :
         {"/index.html", "/fonts/fonts.css", "/google-drive-picker.html", "/no-such-key"}) {
        EXPECT_EQ(fixture_table().csp_hashes_for(key), global_only) << key;
    }

    // The style source stands before the script source, out of text order, so the result shows
    // that a page's own sources keep their stored order.
    const std::array own{CspHashSource{CspHashKind::style, "'sha256-own-style'"},
                         CspHashSource{CspHashKind::script, "'sha256-own-script'"}};
    const std::array pages{PageCspHashes{"/a.html", {}}, PageCspHashes{"/b.html", own}};
    const InterfaceAssetTable table{{}, global, pages};
    std::vector<CspHashSource> with_own = global_only;
    with_own.insert(with_own.end(), own.begin(), own.end());
    EXPECT_EQ(table.csp_hashes_for("/b.html"), with_own);
    EXPECT_EQ(table.csp_hashes_for("/a.html"), global_only);
    // Page keys are matched with their case, so "/B.html" gets no more than an unknown key does.
    EXPECT_EQ(table.csp_hashes_for("/B.html"), global_only);
}

TEST(AssetTable, AStreamThatDoesNotDecodeCountsAsAbsent) {
    const auto good = fixture_stream("/index.html");
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    std::vector<std::uint8_t> trailing(good.begin(), good.end());
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    // The keys are in ascending byte order, as in a packed table. The entry "/empty" has no stream
    // bytes at all, unlike the fixture's empty file, whose stream is not empty and decodes to
    // nothing.
    const std::array entries{AssetEntry{"/cut", cut}, AssetEntry{"/empty", {}},
                             AssetEntry{"/garbage", garbage}, AssetEntry{"/good", good},
                             AssetEntry{"/trailing", trailing}};
    const InterfaceAssetTable table{entries, {}, {}};
    for (std::string_view key : {"/cut", "/empty", "/garbage", "/trailing"}) {
        EXPECT_FALSE(table.get_asset(key).has_value()) << key;
    }
    EXPECT_EQ(table.get_asset("/good"), fixture_file("/index.html"));
}

}  // namespace
}  // namespace yelt::window::asset_tests
