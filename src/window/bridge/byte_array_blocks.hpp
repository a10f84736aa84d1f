#pragma once

#include <cstddef>
#include <cstdint>

namespace yelt::window {

// The vector readers of byte arrays. They read the plain run of elements that makes up nearly
// all of a chunk: numbers of one to three digits, each ended by a comma, with white space
// allowed after the commas. They never refuse anything: at the first block that holds anything
// else (the closing bracket, white space before a comma, a sign, a fraction, a number out of
// range, a leading zero) they stop and hand back to the element-by-element reader, which then
// decides and words what is wrong.

// Where a vector reader stopped.
struct BlockRun {
    // The start of the first element not read: just past the last comma read.
    const char* resume;
    // Just past the last byte written; the bytes of the elements read come before it.
    std::uint8_t* out;
    // The element-by-element reader goes at least this far before blocks are tried again.
    const char* checked_to;
};

// The bytes a reader looks at before its start, and how far past `out` a block may write.
inline constexpr std::size_t block_lookback = 3;
inline constexpr std::size_t block_output_slack = 32;

// Each reads blocks of 16 (SSSE3) or 32 (AVX2) bytes from `p`, the start of an element, while a
// whole block fits before `end`. `p` needs `block_lookback` readable bytes before it, the one
// just before it not a digit; `out` needs `block_output_slack` writable bytes past the last
// element. Call only where the processor has the
// instructions.
BlockRun read_blocks_ssse3(const char* p, const char* end, std::uint8_t* out);
BlockRun read_blocks_avx2(const char* p, const char* end, std::uint8_t* out);

// The same, finding where the run ends without writing anything (`out` is null).
BlockRun skip_blocks_ssse3(const char* p, const char* end);
BlockRun skip_blocks_avx2(const char* p, const char* end);

// Where the plain run of elements that starts at `p` ends, found by the fastest block reader
// this processor has (needs what they need); with none, `resume` is `p` and `checked_to` `end`.
BlockRun skip_plain_elements(const char* p, const char* end);

}  // namespace yelt::window
