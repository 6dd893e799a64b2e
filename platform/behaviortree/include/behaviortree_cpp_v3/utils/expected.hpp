#ifndef BEHAVIORTREE_CPP_V3_UTILS_EXPECTED_HPP
#define BEHAVIORTREE_CPP_V3_UTILS_EXPECTED_HPP

// A value or the reason why there is none: the result type of port reads and writes.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace nonstd
{

template <typename E>
class unexpected_type
{
public:
  explicit unexpected_type(E error) : error_(std::move(error)) {}
  const E & value() const & { return error_; }
  E && value() && { return std::move(error_); }

private:
  E error_;
};

template <typename E>
unexpected_type<std::decay_t<E>> make_unexpected(E && error)
{
  return unexpected_type<std::decay_t<E>>(std::forward<E>(error));
}

template <typename E>
class bad_expected_access : public std::exception
{
public:
  explicit bad_expected_access(E error) : error_(std::move(error)) {}
  const char * what() const noexcept override { return "bad expected access"; }
  const E & error() const { return error_; }

private:
  E error_;
};

template <typename T, typename E>
class expected
{
public:
  using value_type = T;
  using error_type = E;

  expected() : value_(T()) {}
  expected(const T & value) : value_(value) {}
  expected(T && value) : value_(std::move(value)) {}
  template <typename U, typename = std::enable_if_t<
      std::is_constructible<T, U &&>::value && !std::is_same<std::decay_t<U>, T>::value &&
      !std::is_same<std::decay_t<U>, expected>::value>>
  expected(U && value) : value_(T(std::forward<U>(value))) {}
  template <typename G>
  expected(const unexpected_type<G> & error) : error_(E(error.value())) {}
  template <typename G>
  expected(unexpected_type<G> && error) : error_(E(std::move(error).value())) {}

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const T & value() const &
  {
    Check();
    return *value_;
  }
  T & value() &
  {
    Check();
    return *value_;
  }
  T && value() &&
  {
    Check();
    return std::move(*value_);
  }
  template <typename U>
  T value_or(U && fallback) const
  {
    return has_value() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  const E & error() const { return error_; }

  const T & operator*() const { return value(); }
  T & operator*() { return value(); }
  const T * operator->() const { return &value(); }
  T * operator->() { return &value(); }

private:
  void Check() const
  {
    if (!value_) {
      throw bad_expected_access<E>(error_);
    }
  }

  std::optional<T> value_;
  E error_{};
};

template <typename E>
class expected<void, E>
{
public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <typename G>
  expected(const unexpected_type<G> & error) : ok_(false), error_(E(error.value())) {}
  template <typename G>
  expected(unexpected_type<G> && error) : ok_(false), error_(E(std::move(error).value())) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const
  {
    if (!ok_) {
      throw bad_expected_access<E>(error_);
    }
  }
  const E & error() const { return error_; }

private:
  bool ok_ = true;
  E error_{};
};

}  // namespace nonstd

#endif  // BEHAVIORTREE_CPP_V3_UTILS_EXPECTED_HPP
