/*
 * Keeps the items in a map behind one mutex and lets a test make the vault's operations fail or
 * block. The four overrides take the same path: wait out a hang, take the lock, return a planted
 * fault if there is one, and only then do their work. The raw accessors skip both the hang and the
 * faults.
 */
#include "support/memory_vault.hpp"

namespace yelt::test_support {

using platform::VaultError;

// A fault stays in force for call after call, since the operations read it without resetting it.
void MemoryVault::set_fault(Operation operation, std::optional<VaultError> error) {
    const std::scoped_lock lock(mutex_);
    switch (operation) {
        case Operation::connect:
            connect_fault_ = error;
            break;
        case Operation::read:
            read_fault_ = error;
            break;
        case Operation::write:
            write_fault_ = error;
            break;
        case Operation::remove:
            remove_fault_ = error;
            break;
    }
}

void MemoryVault::clear_faults() {
    const std::scoped_lock lock(mutex_);
    connect_fault_ = read_fault_ = write_fault_ = remove_fault_ = std::nullopt;
}

void MemoryVault::hang() {
    const std::scoped_lock lock(mutex_);
    hung_ = true;
}

void MemoryVault::release() {
    {
        const std::scoped_lock lock(mutex_);
        hung_ = false;
    }
    // Wakes all waiters, as several operations can be held at once, and does so after the lock is
    // dropped so that they can take it.
    released_.notify_all();
}

std::size_t MemoryVault::waiting() const {
    const std::scoped_lock lock(mutex_);
    return waiting_;
}

// The wait gives up the mutex, so release(), waiting() and set_fault() still work during a hang.
// Callers lock again afterwards and look at the faults then, so a fault planted during a hang also
// hits the operations already held.
void MemoryVault::wait_while_hung() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [this] { return !hung_; });
    --waiting_;
}

// Replaces an item of the same name and, unlike write_blob, leaves changes_ alone.
void MemoryVault::put_raw(const std::string& target_name, const std::string& user_name,
                          std::vector<std::uint8_t> blob) {
    const std::scoped_lock lock(mutex_);
    items_[target_name] = Item{user_name, std::move(blob)};
}

std::optional<MemoryVault::Item> MemoryVault::raw(const std::string& target_name) const {
    const std::scoped_lock lock(mutex_);
    const auto found = items_.find(target_name);
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t MemoryVault::size() const {
    const std::scoped_lock lock(mutex_);
    return items_.size();
}

std::size_t MemoryVault::changes() const {
    const std::scoped_lock lock(mutex_);
    return changes_;
}

std::expected<void, VaultError> MemoryVault::connect() {
    wait_while_hung();
    const std::scoped_lock lock(mutex_);
    if (connect_fault_) {
        return std::unexpected(*connect_fault_);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, VaultError> MemoryVault::read_blob(
    std::string_view target_name) {
    wait_while_hung();
    const std::scoped_lock lock(mutex_);
    if (read_fault_) {
        return std::unexpected(*read_fault_);
    }
    // The map's std::less<> lets it search by string_view without building a string.
    const auto found = items_.find(target_name);
    if (found == items_.end()) {
        return std::unexpected(VaultError::not_found);
    }
    return found->second.blob;
}

std::expected<void, VaultError> MemoryVault::write_blob(const platform::VaultItemName& name,
                                                        std::span<const std::uint8_t> blob) {
    wait_while_hung();
    const std::scoped_lock lock(mutex_);
    if (write_fault_) {
        return std::unexpected(*write_fault_);
    }
    items_[name.target_name] = Item{name.user_name, {blob.begin(), blob.end()}};
    ++changes_;
    return {};
}

std::expected<void, VaultError> MemoryVault::delete_blob(std::string_view target_name) {
    wait_while_hung();
    const std::scoped_lock lock(mutex_);
    if (remove_fault_) {
        return std::unexpected(*remove_fault_);
    }
    const auto found = items_.find(target_name);
    if (found == items_.end()) {
        return std::unexpected(VaultError::not_found);
    }
    items_.erase(found);
    // Counted only on success: two writes to one name and two deletes of it give 3 changes, as the
    // second delete returns not_found.
    ++changes_;
    return {};
}

}  // namespace yelt::test_support
