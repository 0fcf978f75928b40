// The managed-state registry: exactly one shared object per type, registered
// during start-up before the table is frozen, then looked up by type from
// any thread. After freeze() the map is never written again, so lookups take
// no lock.
#pragma once

#include <atomic>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zendrik {

// Stops the process: a registration error is a programming error.
[[noreturn]] void registry_fatal(const char* what, const char* type_name);

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    if (frozen_.load(std::memory_order_acquire))
      registry_fatal("manage() after freeze", typeid(T).name());
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) registry_fatal("second manage() of one type", typeid(T).name());
  }

  // The registered object, or null when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  void freeze() { frozen_.store(true, std::memory_order_release); }
  bool frozen() const { return frozen_.load(std::memory_order_acquire); }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::atomic<bool> frozen_{false};
};

}  // namespace zendrik
