// Errors as values: Result<T, E> holds either a value or an error, like std::expected (which
// GCC 12 only offers under -std=c++2b). No exceptions cross the bridge or a C callback.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumenote {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Shorthand for returning an error: `return fail("message");`.
template <class E>
[[nodiscard]] Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
[[nodiscard]] inline Unexpected<std::string> fail(const char* message) { return {message}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class G>
  Result(Unexpected<G> error)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, std::move(error.error)) {}

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] T& value() & { return checked_value(); }
  [[nodiscard]] const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  [[nodiscard]] T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const E& error() const& {
    assert(!has_value() && "Result::error() on a value");
    return std::get<1>(state_);
  }
  [[nodiscard]] E&& error() && {
    assert(!has_value() && "Result::error() on a value");
    return std::move(std::get<1>(state_));
  }

 private:
  T& checked_value() {
    assert(has_value() && "Result::value() on an error");
    return std::get<0>(state_);
  }
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : error_(std::move(error.error)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] const E& error() const& {
    assert(failed_ && "Result::error() on a value");
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace lumenote
