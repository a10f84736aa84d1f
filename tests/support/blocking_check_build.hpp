#pragma once

namespace yelt::test_support {

// Whether this build checks that the window thread calls no file or vault entry point
// (platform/blocking_check.hpp): a debug build does, a release build checks nothing, and the
// tests of the check say there that they skip.
#ifdef NDEBUG
inline constexpr bool blocking_is_checked = false;
#else
inline constexpr bool blocking_is_checked = true;
#endif

}  // namespace yelt::test_support
