// url_seed_corpus <test-data.json> <directory>: writes the "input" of every case of a URL
// test-data file to a file of its own in the directory, as the fuzzer's seed corpus.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/json.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: url_seed_corpus <test-data.json> <directory>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const yelt::Json cases = yelt::Json::parse(in, nullptr, false);
    if (!cases.is_array()) {
        std::cerr << "url_seed_corpus: " << argv[1] << " is not a JSON array\n";
        return 1;
    }
    const std::filesystem::path directory = argv[2];
    std::filesystem::create_directories(directory);
    int written = 0;
    for (const auto& test_case : cases) {
        if (!test_case.is_object() || !test_case.contains("input"))
            continue;
        const std::string input = test_case["input"].get<std::string>();
        std::ofstream out(directory / ("seed-" + std::to_string(written++)), std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    std::cout << "url_seed_corpus: " << written << " seeds\n";
    return written > 0 ? 0 : 1;
}
