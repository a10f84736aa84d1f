#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace yelt::original_save {

// What the start-up scan had to report while no page listened yet. Setup runs before the
// interface has loaded, and a page hears only the events sent after it subscribed, so the
// scan's events are kept here and handed over once, to the first page that listens; later loads
// of the run do not get them again. Managed by the application; thread-safe.
class StartupRecoveryReport {
  public:
    // Keeps the messages of one recovery event (one store's outcome), after those kept before.
    void keep(std::vector<std::string> messages);
    // The kept events in the order they were kept; nothing is kept any more afterwards.
    std::vector<std::vector<std::string>> take();

  private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> undelivered_;
};

}  // namespace yelt::original_save
