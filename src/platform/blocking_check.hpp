#pragma once

#include <string_view>

namespace yelt::platform {

// A thread that must stay responsive (the window thread, which paints and answers the window
// manager's pings) marks itself for as long as it runs, and the entry points of this layer that
// may wait on the disk or the credential vault check that they are not called on it. In a
// debug build such a call ends the program with a message naming the call, so a test that leads
// the window thread into one fails; the release build checks nothing.
class ScopedDisallowBlocking {
  public:
    ScopedDisallowBlocking();
    ~ScopedDisallowBlocking();
    ScopedDisallowBlocking(const ScopedDisallowBlocking&) = delete;
    ScopedDisallowBlocking& operator=(const ScopedDisallowBlocking&) = delete;

  private:
    bool previous_;
};

// Lifts the mark for a scope: for the few short steps that must run on a marked thread (the
// start-up recovery scan, the final exit's closing of the save sessions).
class ScopedAllowBlocking {
  public:
    ScopedAllowBlocking();
    ~ScopedAllowBlocking();
    ScopedAllowBlocking(const ScopedAllowBlocking&) = delete;
    ScopedAllowBlocking& operator=(const ScopedAllowBlocking&) = delete;

  private:
    bool previous_;
};

// Whether the calling thread is marked now.
bool blocking_disallowed();

// Called at the start of every file and vault entry point with the call's name.
#ifdef NDEBUG
inline void assert_blocking_allowed(std::string_view) {}
#else
void assert_blocking_allowed(std::string_view call);
#endif

}  // namespace yelt::platform
