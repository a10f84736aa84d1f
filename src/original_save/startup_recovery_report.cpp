/*
 * Queues batches of messages under one mutex until a take swaps the queue for an empty one,
 * handing each batch out once.
 */
#include "original_save/startup_recovery_report.hpp"

#include <utility>

namespace yelt::original_save {

void StartupRecoveryReport::keep(std::vector<std::string> messages) {
    std::lock_guard lock(mutex_);
    undelivered_.push_back(std::move(messages));
}

std::vector<std::vector<std::string>> StartupRecoveryReport::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(undelivered_, {});
}

}  // namespace yelt::original_save
