// yelt_asset_fixture_writer: writes made-up interface files into a folder, for the asset tables
// that tests and benchmarks build.
//
//   yelt_asset_fixture_writer <folder> <spec>...
//
// Specs (paths are relative to the folder):
//   noise:<path>:<size>:<seed>   pseudo-random bytes that do not compress
//   script:<path>:<size>:<seed>  JavaScript-like text that compresses like a bundled script
//   text:<path>:<text>           the text, with \n, \r and \\ standing for LF, CR and "\"
//   copy:<path>:<from path>      a byte-identical copy of a file written before

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// SplitMix64: small, fast, and the same sequence on every machine.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // Steps the state by an odd constant, which visits all 2^64 states before repeating, and
    // returns a scrambled copy of it. Unsigned arithmetic wraps by definition, and a seed of 0
    // works like any other.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Gives 0 to bound - 1. `bound` must not be 0, since the remainder would then divide by zero.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

  private:
    std::uint64_t state_;
};

// Takes one generator step per byte and keeps its low eight bits, so with the same seed a shorter
// file is the beginning of a longer one.
std::string noise(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random.next() & 0xFF);
    }
    return bytes;
}

// Each word must be non-empty and start with a lower-case ASCII letter, because identifier()
// capitalises the first letter by arithmetic.
constexpr std::array<std::string_view, 48> words{
    "job",     "stage",   "client",   "site",    "visit",     "route",     "schedule", "estimate",
    "invoice", "payment", "document", "form",    "signature", "equipment", "part",     "order",
    "message", "report",  "member",   "company", "workspace", "command",   "outbox",   "revision",
    "state",   "action",  "value",    "items",   "record",    "filter",    "select",   "render",
    "update",  "create",  "remove",   "status",  "total",     "amount",    "label",    "title",
    "handle",  "request", "response", "session", "account",   "review",    "plan",     "evidence"};

// Joins two words in camel case and, about one time in three, adds a number from 0 to 99: `job`
// and `stage` give `jobStage` or perhaps `jobStage7`.
std::string identifier(Random& random) {
    std::string name(words[random.below(words.size())]);
    const std::string_view second = words[random.below(words.size())];
    // 's' - 'a' + 'A' is 'S'; any other kind of first character would come out as a wrong one.
    name += static_cast<char>(second[0] - 'a' + 'A');
    name += second.substr(1);
    if (random.below(3) == 0) {
        name += std::to_string(random.below(100));
    }
    return name;
}

// Appends whole statements of four shapes until the text is at least `size` long, then cuts it. A
// size of 0 skips the loop and gives an empty text.
std::string script(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    std::string text;
    // The spare 256 bytes leave room for the last statement to run past `size` without another
    // allocation.
    text.reserve(size + 256);
    while (text.size() < size) {
        const std::string fn = identifier(random);
        const std::string a = identifier(random);
        const std::string b = identifier(random);
        switch (random.below(4)) {
            case 0:
                text += "export function " + fn + "(" + a + ", " + b + ") {\n  const " +
                        identifier(random) + " = " + a + "." + identifier(random) +
                        ".filter((item) => item.id !== " + b + ".id);\n  return { ..." + a +
                        ", revision: " + std::to_string(random.below(100000)) + " };\n}\n";
                break;
            case 1:
                text += "const " + fn + " = \"" + std::string(words[random.below(words.size())]) +
                        " " + std::string(words[random.below(words.size())]) + " " +
                        std::to_string(random.below(1000)) + "\";\n";
                break;
            case 2:
                text += "if (" + a + ".length > " + std::to_string(random.below(64)) + ") { " + b +
                        "(" + a + ", " + std::to_string(random.below(10000)) + "); }\n";
                break;
            default:
                text += "class " + fn + " extends " + a + " {\n  " + b + "() { return this." +
                        identifier(random) + " ?? null; }\n}\n";
                break;
        }
    }
    // Cuts to the exact size, often in the middle of the last statement, so the result need not
    // parse as JavaScript.
    text.resize(size);
    return text;
}

// Reads a backslash and the character after it as one unit. An unknown escape or a single
// backslash at the end gives nullopt, so a mistyped spec fails instead of producing other bytes.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Moves on to the escape letter and makes sure there is one before the switch reads it.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The error code from making the folders goes unread: if the parent is still absent, opening the
// file fails and the stream's state reports it.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer and records a failure in the stream, so the state has to be
    // tested afterwards; tested earlier, it could miss a write that fails at the flush.
    out.close();
    return static_cast<bool>(out);
}

// A file that cannot be opened gives nullopt, which the caller can tell from an empty file's empty
// string.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits "kind:path:rest" at its first two colons; the rest may hold colons of its own.
std::optional<std::array<std::string, 3>> split_spec(std::string_view spec) {
    const std::size_t first = spec.find(':');
    const std::size_t second = first == std::string_view::npos ? first : spec.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    // In `text:a.js:x` the colons stand at 4 and 9, so the path starts at 5 and has 9 - 4 - 1 = 4
    // characters.
    return std::array<std::string, 3>{std::string(spec.substr(0, first)),
                                      std::string(spec.substr(first + 1, second - first - 1)),
                                      std::string(spec.substr(second + 1))};
}

// The whole text must be one number. from_chars stops at the first character that is not a digit,
// so the test of `end` rejects `12k`; empty text and values beyond 64 bits are reported through
// `error`.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Builds the bytes in memory and writes nothing. A malformed spec, an unknown kind and an
// unreadable copy source all give nullopt, which main reports with the text of the spec.
std::optional<std::string> contents_of(const std::filesystem::path& folder,
                                       const std::array<std::string, 3>& spec) {
    const auto& [kind, path, rest] = spec;
    if (kind == "noise" || kind == "script") {
        // `4096:7` splits into size 4096 and seed 7. A further colon falls into the seed, where
        // number() rejects it.
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        const auto size = number(std::string_view(rest).substr(0, colon));
        const auto seed = number(std::string_view(rest).substr(colon + 1));
        if (!size || !seed) {
            return std::nullopt;
        }
        return kind == "noise" ? noise(*size, *seed) : script(*size, *seed);
    }
    if (kind == "text") {
        return unescape(rest);
    }
    if (kind == "copy") {
        // Reads from disk, so the source must already be in the folder, for instance from a spec
        // further left on the command line.
        return read_file(folder / rest);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: yelt_asset_fixture_writer <folder> <spec>...\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Specs run from left to right, and the first failure stops the program; files written before
    // it stay in place.
    for (int i = 2; i < argc; ++i) {
        const auto spec = split_spec(argv[i]);
        const auto contents = spec ? contents_of(folder, *spec) : std::nullopt;
        // Contents exist only if the spec was split, so `*spec` is reached only when it holds a
        // value.
        if (!contents || !write_file(folder / (*spec)[1], *contents)) {
            std::cerr << "yelt_asset_fixture_writer: cannot make " << argv[i] << "\n";
            return 1;
        }
    }
    return 0;
}
