#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace yelt::window {

// Managed state objects: exactly one value per type for the life of the application.
class StateRegistry {
  public:
    // False when a value of that type is already registered; the first one stays.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second);
    }

    // Asking for a type that was never registered is a programming error.
    template <class T>
    T& get() const {
        auto value = try_get<T>();
        if (!value) {
            std::fprintf(stderr, "state not managed for type %s\n", typeid(T).name());
            std::abort();
        }
        return *value;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace yelt::window
