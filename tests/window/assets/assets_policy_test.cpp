#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/assets/content_security_policy.hpp"

namespace yelt::window::asset_tests {
namespace {

constexpr CspHashSource script_a{CspHashKind::script, "'sha256-a'"};
constexpr CspHashSource script_b{CspHashKind::script, "'sha256-b'"};
constexpr CspHashSource style_c{CspHashKind::style, "'sha256-c'"};

TEST(ContentSecurityPolicy, AddsHashSourcesToTheirDirectives) {
    struct Case {
        std::string_view policy;
        std::vector<CspHashSource> sources;
        std::string_view expected;
    };
    const Case cases[] = {
        // Appended after the sources a directive already has, in the order given.
        {"default-src 'self'; script-src 'self'",
         {script_a, script_b},
         "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
        // A directive without 'self' gains it before the hashes.
        {"script-src https://cdn.example.test",
         {script_a},
         "script-src https://cdn.example.test 'self' 'sha256-a'"},
        // A missing directive is added at the end.
        {"default-src 'self'", {script_a}, "default-src 'self'; script-src 'self' 'sha256-a'"},
        {"", {script_a}, "script-src 'self' 'sha256-a'"},
        // Style records go to style-src; script-src, receiving none, stays as it was.
        {"script-src 'none'; style-src 'self' 'unsafe-inline'",
         {style_c},
         "script-src 'none'; style-src 'self' 'unsafe-inline' 'sha256-c'"},
        {"script-src 'self'; style-src 'unsafe-inline'",
         {script_a, style_c},
         "script-src 'self' 'sha256-a'; style-src 'unsafe-inline' 'self' 'sha256-c'"},
        // No sources: the policy keeps its directives and sources.
        {"script-src https://cdn.example.test; style-src 'unsafe-inline'",
         {},
         "script-src https://cdn.example.test; style-src 'unsafe-inline'"},
        // Blanks and empty directives are tidied when the text is written back.
        {"  script-src   'self'\t;; img-src data:  ",
         {script_a},
         "script-src 'self' 'sha256-a'; img-src data:"},
        {"upgrade-insecure-requests; script-src 'self'",
         {script_a},
         "upgrade-insecure-requests; script-src 'self' 'sha256-a'"},
        // Directive names are case-insensitive; the first of two with one name is the one used.
        {"SCRIPT-SRC 'self'", {script_a}, "SCRIPT-SRC 'self' 'sha256-a'"},
        {"script-src 'self'; script-src https://other.example.test",
         {script_a},
         "script-src 'self' 'sha256-a'; script-src https://other.example.test"},
        // A source already present is not repeated.
        {"script-src 'self' 'sha256-a'",
         {script_a, script_b, script_a},
         "script-src 'self' 'sha256-a' 'sha256-b'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_csp_hash_sources(c.policy, c.sources), c.expected) << c.policy;
    }
}

}  // namespace
}  // namespace yelt::window::asset_tests
