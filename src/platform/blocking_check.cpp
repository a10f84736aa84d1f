/*
 * Keeps one flag per thread that scopes set or clear and that assert_blocking_allowed reads,
 * ending a debug build when it is set.
 */
#include "platform/blocking_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace yelt::platform {
namespace {

// Per thread by nature: each thread says of itself whether it may wait.
thread_local bool disallowed = false;

}  // namespace

// Saving the earlier value lets scopes nest: an allowing scope inside a disallowing one gives the
// mark back when it closes.
ScopedDisallowBlocking::ScopedDisallowBlocking() : previous_(disallowed) {
    disallowed = true;
}

ScopedDisallowBlocking::~ScopedDisallowBlocking() {
    disallowed = previous_;
}

ScopedAllowBlocking::ScopedAllowBlocking() : previous_(disallowed) {
    disallowed = false;
}

ScopedAllowBlocking::~ScopedAllowBlocking() {
    disallowed = previous_;
}

bool blocking_disallowed() {
    return disallowed;
}

#ifndef NDEBUG
void assert_blocking_allowed(std::string_view call) {
    if (!disallowed) {
        return;
    }
    std::fprintf(stderr, "%.*s was called on a thread that must not wait on files or the vault\n",
                 static_cast<int>(call.size()), call.data());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
#endif

}  // namespace yelt::platform
