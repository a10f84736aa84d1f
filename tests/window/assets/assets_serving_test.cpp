/*
 * Checks the way from a request path to a response: a path is cut out of a URI, turned into a
 * name, resolved to a key of an asset table, and answered with a body, a content type and, for
 * pages, a security policy. Most cases run against the packed fixture table and compare with the
 * files on disk. Small tables built by hand, or an empty one, bring about the answers that the
 * fixture cannot give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "assets_fixture.hpp"
#include "window/assets/app_asset_serving.hpp"
#include "window/assets/asset_content_type.hpp"
#include "window/assets/asset_request_name.hpp"
#include "yelt_empty_fixture_assets.hpp"

namespace yelt::window::asset_tests {
namespace {

// Ten directives in the form the configuration writes them.
constexpr std::string_view policy =
    "default-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https://images.example.test data: blob:; font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.example.test; script-src 'self'; "
    "object-src 'none'; base-uri 'self'; frame-src https://automation.example.test yelt-picker:";

// Returns the first header whose name matches exactly, case included. An absent header gives
// nullopt, which stays distinct from one with an empty value.
std::optional<std::string> header(const SchemeResponse& response, std::string_view name) {
    const auto it =
        std::ranges::find(response.headers, name, &std::pair<std::string, std::string>::first);
    if (it == response.headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(AppAssetServing, FollowsTheFallbackChain) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // A name may match a key directly, with ".html" added, or with "/index.html" added; failing
    // these, the start page answers. So "/about/" loses its slash and finds "/about.html", "/docs"
    // finds "/docs/index.html", and "/assets/missing.js" gets "/index.html" with status 200 rather
    // than an error.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/assets/index-T3st0001.js", "/assets/index-T3st0001.js"},
        {"/assets/index-T3st0001.js/", "/assets/index-T3st0001.js"},
        {"/assets/index%2DT3st0001%2ejs", "/assets/index-T3st0001.js"},
        {"/%61ssets%2Fapp-T3st0002.js", "/assets/app-T3st0002.js"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/nothing-here", "/index.html"},
        {"/Index.html", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/fonts/fonts.css", "/fonts/fonts.css"},
        {"/assets/photo-T3st0006.jpg", "/assets/photo-T3st0006.jpg"},
        {"/odd/na%20me%20%22%C3%BC%22%3F.txt", "/odd/na me \"\xC3\xBC\"?.txt"},
    };
    for (const Case& c : cases) {
        const auto resolved = resolve_app_asset(fixture_table(), c.path);
        ASSERT_TRUE(resolved.has_value()) << c.path;
        EXPECT_EQ(resolved->key, c.key) << c.path;
        const SchemeResponse response = serve_app_asset(fixture_table(), policy, c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.body, fixture_file(c.key)) << c.path;
        // The policy depends on the key that was resolved, not on the path asked for:
        // "/assets/missing.js" ends up at the start page and so carries the policy.
        EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.key.ends_with(".html"))
            << c.path;
        // A copy the web engine kept would reach web views that the scheme's handler refuses.
        EXPECT_EQ(header(response, "Cache-Control"), "no-store") << c.path;
    }
}

TEST(AppAssetServing, PagesGetThePolicyWithTheScriptHashesAfterSelf) {
    // The expected directive is built from the table's own hash sources in their stored order, so
    // it also pins that serving does not reorder them.
    std::string script_src = "script-src 'self'";
    for (const CspHashSource& source : fixture_table().global_csp_hashes) {
        script_src += " ";
        script_src += source.text;
    }
    const std::string expected =
        "default-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' https://images.example.test data: blob:; font-src 'self'; "
        "connect-src 'self' ipc: http://ipc.localhost https://api.example.test; " +
        script_src +
        "; object-src 'none'; base-uri 'self'; "
        "frame-src https://automation.example.test yelt-picker:";
    // The last path matches no file and falls back to the start page, which must carry the same
    // policy as a page requested by its own name.
    for (std::string_view path : {"/", "/google-drive-picker.html", "/no/such/page"}) {
        const SchemeResponse response = serve_app_asset(fixture_table(), policy, path);
        EXPECT_EQ(header(response, "Content-Security-Policy"), expected) << path;
    }

    // The hash sources follow 'self' in ascending order of their text.
    std::vector<std::string> sources;
    const std::string_view served = script_src;
    std::size_t start = std::string_view("script-src 'self' ").size();
    while (start < served.size()) {
        // For the last source find returns npos, which min turns into the end of the text; start
        // then lands past the end and the loop stops.
        const std::size_t end = std::min(served.find(' ', start), served.size());
        sources.emplace_back(served.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(sources.size(), 4U);
    EXPECT_TRUE(std::ranges::is_sorted(sources));
    // 53 characters are two quotes, the 7 of "sha256-" and the 44 that base64 needs for a 32-byte
    // digest.
    EXPECT_TRUE(std::ranges::all_of(sources, [](const std::string& s) { return s.size() == 53; }));
}

// Adding hashes to an empty policy text would create a script-src directive, so serving has to
// leave the header out before it comes to that.
TEST(AppAssetServing, WithoutAConfiguredPolicyNoPageGetsOne) {
    const SchemeResponse response = serve_app_asset(fixture_table(), "", "/");
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(header(response, "Content-Security-Policy").has_value());
}

TEST(AppAssetServing, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/assets/index-T3st0001.js", "text/javascript; charset=utf-8"},
        {"/fonts/fonts.css", "text/css; charset=utf-8"},
        {"/brand/mark-white.svg", "image/svg+xml"},
        {"/fonts/Test-Regular.woff2", "font/woff2"},
        {"/assets/photo-T3st0006.jpg", "image/jpeg"},
        {"/LICENSE", "text/plain; charset=utf-8"},
        {"/pdf/data.bin", "application/octet-stream"},
        {"/empty.txt", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const SchemeResponse response = serve_app_asset(fixture_table(), policy, c.path);
        // Content-Type has to be the first header, not merely present.
        EXPECT_EQ(response.headers.front().first, "Content-Type") << c.path;
        EXPECT_EQ(header(response, "Content-Type"), c.type) << c.path;
    }
}

TEST(AppAssetServing, ContentTypeOfKeysOutsideTheFixture) {
    const std::vector<std::uint8_t> text{'a', 'b', '\n'};
    const std::vector<std::uint8_t> binary{'a', 0, 'b'};
    // 0xC3 opens a two-byte UTF-8 sequence, but 'b' cannot continue it, so this body is not valid
    // text although it holds no zero byte.
    const std::vector<std::uint8_t> not_utf8{'a', 0xC3, 'b'};
    struct Case {
        std::string_view key;
        const std::vector<std::uint8_t>& body;
        std::string_view type;
    };
    // A known extension decides alone and in either case, as ".PNG" shows. A key without one is
    // judged by its body: valid UTF-8 without a zero byte is plain text, the other two bodies are
    // octet-stream. The dot in "/dotted.dir/LICENSE" belongs to the folder and does not count as
    // an extension.
    const Case cases[] = {
        {"/brand/yelt-favicon-32.PNG", binary, "image/png"},
        {"/art/cover.webp", binary, "image/webp"},
        {"/pdf-support/cmaps/78-EUC-H.bcmap", binary, "application/octet-stream"},
        {"/pdf-support/standard_fonts/FoxitSerif.pfb", binary, "application/x-font-type1"},
        {"/pdf-support/standard_fonts/LiberationSans-Bold.ttf", binary, "font/ttf"},
        {"/integrations/licence.pdf", binary, "application/pdf"},
        {"/pdf-support/wasm/LICENSE_JBIG2", text, "text/plain; charset=utf-8"},
        {"/pdf-support/wasm/LICENSE_JBIG2", binary, "application/octet-stream"},
        {"/pdf-support/wasm/LICENSE_JBIG2", not_utf8, "application/octet-stream"},
        {"/dotted.dir/LICENSE", text, "text/plain; charset=utf-8"},
        {"/.hidden", binary, "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asset_content_type(c.key, c.body), c.type) << c.key;
    }
}

TEST(AppAssetServing, RequestNamesDecodeEscapesAndTrailingSlash) {
    struct Case {
        std::string_view path;
        std::string_view name;
    };
    // One slash is taken off each end before the escapes are decoded, so "/a//" keeps a slash and
    // "/%2F" gives "/". An escape without two hex digits stays as written: in "/%%41" the first
    // percent sign remains and "%41" becomes "A". Bytes that are not UTF-8 become U+FFFD, one for
    // the truncated "%F0%9F%98" but three for the encoded surrogate "%ED%A0%80".
    const Case cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/a/", "a"},
        {"/a//", "a/"},
        {"//", ""},
        {"/%2F", "/"},
        {"/x%20y", "x y"},
        {"/caf%C3%A9", "caf\xC3\xA9"},
        {"/%E2%82%AC", "\xE2\x82\xAC"},
        {"/%C3", "\xEF\xBF\xBD"},
        {"/%C3%28", "\xEF\xBF\xBD("},
        {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/%F0%9F%98", "\xEF\xBF\xBD"},
        {"/%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/100%", "100%"},
        {"/%zz%4", "%zz%4"},
        {"/%%41", "%A"},
        {"relative", "relative"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asset_request_name(c.path), c.name) << c.path;
    }
}

TEST(AppAssetServing, UriPathIsThePartBetweenAuthorityAndQuery) {
    struct Case {
        std::string_view uri;
        std::string_view path;
    };
    // The path keeps its escapes, since decoding them belongs to asset_request_name. A URI that
    // ends after its authority, or goes straight on to a query, has an empty path, which later
    // stands for the start page.
    const Case cases[] = {
        {"yelt://localhost", ""},
        {"yelt://localhost/", "/"},
        {"yelt://localhost/assets/app.js?v=1#top", "/assets/app.js"},
        {"yelt://localhost?v=1", ""},
        {"http://yelt.localhost/caf%C3%A9.html", "/caf%C3%A9.html"},
        {"yelt:/index.html", "/index.html"},
        {"/assets/app.js#x", "/assets/app.js"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uri_path(c.uri), c.path) << c.uri;
    }
}

TEST(AppAssetServing, WhenTheStartPageDoesNotDecodeTheAnswerIs500) {
    const std::vector<std::uint8_t> damaged{0xFF, 0xFF, 0xFF};
    const std::array entries{AssetEntry{"/index.html", damaged}};
    // The only entry is the start page, and its stream does not decode, so even the last step of
    // the fallback chain finds nothing.
    const InterfaceAssetTable broken{entries, {}, {}};
    const InterfaceAssetTable& empty = yelt::fixtures::empty_assets();
    struct Case {
        const InterfaceAssetTable& table;
        std::string_view path;
        std::string_view body;
    };
    // The message carries the decoded request name, not the raw path: "/x%20y/" is reported as "x
    // y", and "/" as "index.html".
    const Case cases[] = {
        {broken, "/", "asset not found: index.html"},
        {broken, "/x%20y/", "asset not found: x y"},
        {broken, "/%FF", "asset not found: \xEF\xBF\xBD"},
        {empty, "/assets/app.js", "asset not found: assets/app.js"},
    };
    for (const Case& c : cases) {
        const auto resolved = resolve_app_asset(c.table, c.path);
        ASSERT_FALSE(resolved.has_value()) << c.path;
        EXPECT_EQ(resolved.error().message(), c.body) << c.path;
        const SchemeResponse response = serve_app_asset(c.table, policy, c.path);
        EXPECT_EQ(response.status, 500) << c.path;
        EXPECT_EQ(text_of(response.body), c.body) << c.path;
        EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8") << c.path;
        // A policy was passed in, yet the error answer is plain text and must not carry it.
        EXPECT_FALSE(header(response, "Content-Security-Policy").has_value()) << c.path;
        EXPECT_EQ(header(response, "Cache-Control"), "no-store") << c.path;
    }
}

}  // namespace
}  // namespace yelt::window::asset_tests
