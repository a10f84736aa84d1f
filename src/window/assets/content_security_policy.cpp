/*
 * Adds a page's script and style hashes to a configured content security policy. The policy text
 * is split into directives, the hashes are merged into the matching ones, and the list is joined
 * again with single separators. For example, "img-src *;; SCRIPT-SRC 'self'" with one script hash
 * H becomes "img-src *; SCRIPT-SRC 'self' H". Between parsing and joining, the directives are only
 * views, so the policy and the hash sources must outlive them.
 */
#include "window/assets/content_security_policy.hpp"

#include <algorithm>
#include <vector>

namespace yelt::window {
namespace {

struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) {
            ++i;
        }
        // Blanks at the end of the text leave an empty run, which is not a token.
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        const std::size_t end = policy.find(';');
        auto tokens = split_blanks(policy.substr(0, end));
        // Empty pieces, such as the one between two semicolons, yield no directive.
        if (!tokens.empty()) {
            Directive directive{tokens.front(), {}};
            directive.sources.assign(tokens.begin() + 1, tokens.end());
            directives.push_back(std::move(directive));
        }
        // Without a further semicolon the rest is consumed, which ends the loop.
        policy.remove_prefix(end == std::string_view::npos ? policy.size() : end + 1);
    }
    return directives;
}

// Directive names are ASCII case-insensitive.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 std::span<const CspHashSource> sources, CspHashKind kind) {
    const auto of_kind = [kind](const CspHashSource& source) {
        return source.kind == kind;
    };
    // Without hashes of this kind the policy must stay as it is: a new script-src or style-src
    // would take the place of default-src for those loads.
    if (std::ranges::none_of(sources, of_kind)) {
        return;
    }
    // The first match is the one to extend, since browsers ignore later directives of the same
    // name.
    auto it = std::ranges::find_if(directives,
                                   [name](const Directive& d) { return same_name(d.name, name); });
    if (it == directives.end()) {
        directives.push_back(Directive{name, {}});
        // Appending may move the vector's storage, so the iterator is taken again.
        it = directives.end() - 1;
    }
    const auto add_once = [&it](std::string_view source) {
        if (std::ranges::find(it->sources, source) == it->sources.end()) {
            it->sources.push_back(source);
        }
    };
    // A directive created here would otherwise list hashes alone and shut out files from the
    // page's own origin.
    add_once("'self'");
    for (const CspHashSource& source : sources) {
        if (of_kind(source)) {
            add_once(source.text);
        }
    }
}

}  // namespace

std::string add_csp_hash_sources(std::string_view policy, std::span<const CspHashSource> sources) {
    std::vector<Directive> directives = parse_policy(policy);
    add_sources(directives, "script-src", sources, CspHashKind::script);
    add_sources(directives, "style-src", sources, CspHashKind::style);
    std::string text;
    for (const Directive& directive : directives) {
        if (!text.empty()) {
            text += "; ";
        }
        text += directive.name;
        for (std::string_view source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

}  // namespace yelt::window
