// Process-wide values registered at start-up and looked up by their type during calls
// (the drop authorization is one). Registration happens before the shell runs; lookups after
// that are read-only, so no lock is needed.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace lumenote::bridge {

class SharedState {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }

  // The registered value of type T, or null when none was registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    const auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace lumenote::bridge
