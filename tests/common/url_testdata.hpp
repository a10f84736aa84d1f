#pragma once

// Runs cases of the URL test-data format: a JSON array whose strings are comments and whose
// objects hold "input", "base" (null or absent for none) and either "failure": true or the
// expected href, protocol, username, password, host, hostname, port, pathname, search, hash
// and, when given, origin.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace yelt::url::testing {

// Reads a test-data file. JSON escapes of unpaired UTF-16 surrogates, which the data may use to
// stand for input that is not valid Unicode, are read as U+FFFD.
Json load_testdata(const std::filesystem::path& path);

// What differs between a case and the parser's answer; empty when the case passes. A URL
// that parses is also parsed again from its href, which must give the same URL.
std::vector<std::string> check_case(const Json& test_case);

// A one-line description of a case for failure messages.
std::string describe_case(const Json& test_case);

}  // namespace yelt::url::testing
