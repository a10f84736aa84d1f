// Parse, serialize, parse again: the serialization of every URL that parses must parse to the
// same URL, with and without a base, and after the setters. Form-urlencoded pairs must survive
// serializing likewise. A domain converted label by label must convert as ICU converts it whole.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/form_urlencoded.hpp"
#include "common/percent_encoding.hpp"
#include "common/url.hpp"
#include "common/url_errors.hpp"
#include "common/url_idna.hpp"

namespace {

[[noreturn]] void report(const char* what, std::string_view input, const std::string& href) {
    std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n", what, static_cast<int>(input.size()),
                 input.data(), href.c_str());
    std::abort();
}

void check_round_trip(std::string_view input, const yelt::url::Url* base) {
    const auto first = yelt::url::parse(input, base);
    if (!first)
        return;
    const std::string href = first->href();
    const auto second = yelt::url::parse(href);
    if (!second)
        report("serialization does not parse", input, href);
    if (!(*second == *first))
        report("serialization parses to another URL", input, href);
    if (second->href() != href)
        report("serialization is not stable", input, href);
    // The accessors must hold together with the serialization.
    if (href.find(first->pathname()) == std::string::npos)
        report("pathname", input, href);
    (void)first->origin();
}

// Input "url\ncomponent": the component set as path, query and fragment of the URL must
// leave a URL whose serialization parses back to it.
void check_setters(std::string_view input) {
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return;
    auto url = yelt::url::parse(input.substr(0, newline));
    if (!url)
        return;
    const std::string_view component = input.substr(newline + 1);
    url->set_pathname(component);
    url->set_search(component);
    url->set_hash(component);
    const std::string href = url->href();
    const auto again = yelt::url::parse(href);
    if (!again)
        report("serialization after setters does not parse", input, href);
    if (!(*again == *url))
        report("serialization after setters parses to another URL", input, href);
}

// The input read as a domain: the conversion must give what ICU gives for the whole domain,
// followed by the checks on its result, or fail for the same reason.
void check_domain(std::string_view input) {
    const std::string domain = yelt::url::repair_utf8(input);
    const auto own = yelt::url::domain_to_ascii(domain);
    auto whole = yelt::url::uts46_domain_to_ascii(domain);
    std::string_view reason;
    if (!whole) {
        reason = whole.error().reason;
    } else if (whole->empty()) {
        reason = yelt::url::errors::kInvalidDomain;
    } else {
        for (const char c : *whole) {
            if (yelt::url::is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
                reason = yelt::url::errors::kForbiddenHostCodePoint;
        }
    }
    if (own.has_value() != reason.empty())
        report("domain converts otherwise than through ICU", input, own ? *own : "");
    if (own && *own != *whole)
        report("domain converts otherwise than through ICU", input, *own);
    if (!own && own.error().reason != reason)
        report("domain fails for another reason than through ICU", input, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input, nullptr);

    static constexpr const char* kBases[] = {
        "https://user:pw@example.com:8080/a/b/c?q#f",
        "file:///C:/dir/file",
        "file://host/share/x",
        "foo://opaque.host/p/q",
        "foo:/no/host",
        "data:text/plain,x",
    };
    for (const char* base_text : kBases) {
        const auto base = yelt::url::parse(base_text);
        if (!base)
            std::abort();
        check_round_trip(input, &*base);
    }

    check_setters(input);
    check_domain(input);

    const auto pairs = yelt::url::parse_form_urlencoded(input);
    if (yelt::url::parse_form_urlencoded(yelt::url::serialize_form_urlencoded(pairs)) != pairs) {
        report("form pairs do not survive serializing", input, "");
    }
    return 0;
}
