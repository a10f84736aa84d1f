#include <cstdint>
#include <cstring>

#include "common/text_format.hpp"
#include "window/bridge/byte_array_blocks.hpp"
#include "window/bridge/byte_array_reader.hpp"
#include "window/bridge/json_reasons.hpp"
#include "window/bridge/json_scanner.hpp"
#include "window/bridge/payload.hpp"
#include "window/bridge/payload_messages.hpp"

// Byte arrays are the chunks of the verified saves: up to a mebibyte of values per call, sent
// as JSON text such as [12,255,0]. They are read straight into bytes. Where the processor has
// the vector instructions, the plain run of elements is read a block of 16 or 32 bytes at a
// time (byte_array_blocks.hpp); everything else (the first elements, white space before a
// comma, the closing bracket, anything refused) takes the element-by-element path, which alone
// decides and words every refusal.

namespace yelt::window {
namespace {

std::string element_failure(std::string_view reason_form, std::string found, std::size_t index) {
    return format_text(reason_form, format_text(found_at_index, found, index), expected_byte);
}

// Reads the element that is not a plain byte at `p`, and names what is wrong with it.
std::string refuse_element(const char* p, const char* end, std::size_t index) {
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (rest.empty() || !is_number_start(rest.front())) {
        return element_failure(invalid_type_reason, describe_json(rest), index);
    }
    std::string_view number = rest.substr(0, number_length(rest));
    if (has_fraction_or_exponent(number)) {
        return element_failure(invalid_type_reason, describe_json(number), index);
    }
    return element_failure(invalid_value_reason, quoted_number(number), index);
}

enum class Step { next, last, failed };

// Reads one element at `p` and the separator after it. On failure `reason` says why.
Step read_element(const char*& p, const char* begin, const char* end, std::uint8_t*& out,
                  std::size_t index, std::string& reason) {
    auto malformed = [&](const char* at) {
        reason = malformed_reason(static_cast<std::size_t>(at - begin));
        return Step::failed;
    };
    auto refuse = [&](const char* at) {
        reason = refuse_element(at, end, index);
        return Step::failed;
    };
    if (p == end) {
        return malformed(p);
    }
    const char* first = p;
    unsigned value = static_cast<unsigned char>(*p - '0');
    if (value > 9) {
        // "-0" is the number 0 written with a sign; any other sign is out of range.
        if (*p == '-' && end - p >= 2 && p[1] == '0' && (end - p == 2 || !is_digit(p[2]))) {
            value = 0;
            p += 2;
        } else if (*p == '"' || *p == '[' || *p == '{' || *p == 't' || *p == 'f' || *p == 'n' ||
                   *p == '-') {
            return refuse(p);
        } else {
            return malformed(p);
        }
    } else {
        ++p;
        if (p != end && is_digit(*p)) {
            if (value == 0) {
                return malformed(p);
            }
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (p != end && is_digit(*p)) {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
                if (value > 255 || (p != end && is_digit(*p))) {
                    return refuse(first);
                }
            }
        }
    }
    if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
        return refuse(first);
    }
    *out++ = static_cast<std::uint8_t>(value);
    p = skip_space(p, end);
    if (p != end && *p == ',') {
        p = skip_space(p + 1, end);
        return Step::next;
    }
    if (p != end && *p == ']') {
        ++p;
        return Step::last;
    }
    return malformed(p);
}

using BlockReader = BlockRun (*)(const char*, const char*, std::uint8_t*);

// The block reader of the kernel; none for the element-by-element way, or for a way this
// processor lacks, which then reads element by element.
BlockReader block_reader(ByteArrayKernel kernel) {
    if (!byte_array_kernel_available(kernel)) {
        return nullptr;
    }
#if defined(__x86_64__)
    switch (kernel) {
        case ByteArrayKernel::ssse3:
            return read_blocks_ssse3;
        case ByteArrayKernel::avx2:
            return read_blocks_avx2;
        case ByteArrayKernel::element_by_element:
            break;
    }
#else
    (void)kernel;
#endif
    return nullptr;
}

ByteArrayKernel best_kernel() {
    for (auto kernel : {ByteArrayKernel::avx2, ByteArrayKernel::ssse3}) {
        if (byte_array_kernel_available(kernel)) {
            return kernel;
        }
    }
    return ByteArrayKernel::element_by_element;
}

}  // namespace

bool byte_array_kernel_available(ByteArrayKernel kernel) {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    switch (kernel) {
        case ByteArrayKernel::element_by_element:
            return true;
#if defined(__x86_64__)
        case ByteArrayKernel::ssse3:
            return __builtin_cpu_supports("ssse3");
        case ByteArrayKernel::avx2:
            return __builtin_cpu_supports("avx2");
#else
        case ByteArrayKernel::ssse3:
        case ByteArrayKernel::avx2:
            return false;
#endif
    }
    return false;
}

std::expected<std::vector<std::uint8_t>, Reason> read_byte_array_with(std::string_view json,
                                                                      ByteArrayKernel kernel) {
    const BlockReader blocks = block_reader(kernel);
    const char* p = json.data();
    const char* const end = p + json.size();
    p = skip_space(p, end);
    if (p == end || *p != '[') {
        return std::unexpected(invalid_type(json, expected_byte_array));
    }
    const char* const begin = p;
    p = skip_space(p + 1, end);
    // Every element takes at least one digit and one separator, which bounds the count; a
    // block may write a little past its last element.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - p) / 2 + 1 + block_output_slack);
    std::uint8_t* out = bytes.data();
    auto written = [&] {
        return static_cast<std::size_t>(out - bytes.data());
    };
    std::string reason;
    if (p != end && *p == ']') {
        ++p;
    } else {
        // Blocks are tried again once the element-by-element path has passed the block that
        // stopped them, so that input they cannot read costs one look per block.
        const char* blocks_from = p;
        for (;;) {
            if (blocks != nullptr && p >= blocks_from &&
                static_cast<std::size_t>(p - json.data()) >= block_lookback) {
                BlockRun run = blocks(p, end, out);
                out = run.out;
                p = skip_space(run.resume, end);
                blocks_from = run.checked_to;
            }
            Step step = read_element(p, begin, end, out, written(), reason);
            if (step == Step::failed) {
                return std::unexpected(std::move(reason));
            }
            if (step == Step::last) {
                break;
            }
        }
    }
    if (skip_space(p, end) != end) {
        return std::unexpected(malformed_reason(static_cast<std::size_t>(p - begin)));
    }
    bytes.resize(written());
    return bytes;
}

std::expected<std::vector<std::uint8_t>, Reason> read_byte_array(std::string_view json) {
    static const ByteArrayKernel kernel = best_kernel();
    return read_byte_array_with(json, kernel);
}

BlockRun skip_plain_elements(const char* p, const char* end) {
#if defined(__x86_64__)
    static const ByteArrayKernel kernel = best_kernel();
    switch (kernel) {
        case ByteArrayKernel::avx2:
            return skip_blocks_avx2(p, end);
        case ByteArrayKernel::ssse3:
            return skip_blocks_ssse3(p, end);
        case ByteArrayKernel::element_by_element:
            break;
    }
#endif
    return BlockRun{p, nullptr, end};
}

}  // namespace yelt::window
