#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "url_testdata.hpp"

namespace yelt::url::testing {
namespace {

struct Tally {
    int passed = 0;
    int failed = 0;
};

// Runs every case of `cases`; each failing case is reported through `on_failure`.
template <class OnFailure>
Tally run_cases(const Json& cases, OnFailure on_failure) {
    Tally tally;
    for (const Json& test_case : cases) {
        if (!test_case.is_object())
            continue;  // a comment
        const auto mismatches = check_case(test_case);
        if (mismatches.empty()) {
            ++tally.passed;
            continue;
        }
        ++tally.failed;
        std::string message = describe_case(test_case);
        for (const auto& mismatch : mismatches) message += "\n    " + mismatch;
        on_failure(message);
    }
    return tally;
}

TEST(UrlTestdata, OwnCasesPass) {
    const Json cases = load_testdata(YELT_URL_TESTDATA_FILE);
    ASSERT_TRUE(cases.is_array());
    const Tally tally =
        run_cases(cases, [](const std::string& message) { ADD_FAILURE() << message; });
    EXPECT_GT(tally.passed, 200);
}

// A further file in the same format, such as a browser project's full collection, named by
// YELT_URL_TESTDATA. Its cases are counted rather than required, since such a collection may
// follow a newer Unicode version than the system's ICU.
TEST(UrlTestdata, FileFromEnvironment) {
    const char* path = std::getenv("YELT_URL_TESTDATA");
    if (path == nullptr || *path == '\0')
        GTEST_SKIP() << "YELT_URL_TESTDATA is not set";
    const Json cases = load_testdata(path);
    ASSERT_TRUE(cases.is_array());
    const Tally tally = run_cases(
        cases, [](const std::string& message) { std::cout << "FAILED " << message << "\n"; });
    std::cout << "url testdata: " << tally.passed << " passed, " << tally.failed << " failed"
              << std::endl;
    EXPECT_GT(tally.passed + tally.failed, 0);
}

}  // namespace
}  // namespace yelt::url::testing
