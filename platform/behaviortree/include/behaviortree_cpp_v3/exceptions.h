#ifndef BEHAVIORTREE_CPP_V3_EXCEPTIONS_H
#define BEHAVIORTREE_CPP_V3_EXCEPTIONS_H

#include <sstream>
#include <stdexcept>
#include <string>

namespace BT
{

namespace detail
{
template <typename... Args>
std::string StrCatImpl(const Args &... args)
{
  std::ostringstream out;
  (out << ... << args);
  return out.str();
}
}  // namespace detail

// Base of every error the library raises.
class BehaviorTreeException : public std::exception
{
public:
  explicit BehaviorTreeException(const std::string & message) : message_(message) {}

  template <typename... Args>
  BehaviorTreeException(const std::string & first, const Args &... args)
  : message_(detail::StrCatImpl(first, args...))
  {
  }

  const char * what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// A programming error: a node or tree used in a way the library does not allow.
class LogicError : public BehaviorTreeException
{
public:
  using BehaviorTreeException::BehaviorTreeException;
};

// An error of data met at run time: a file, a text, a value that cannot be used.
class RuntimeError : public BehaviorTreeException
{
public:
  using BehaviorTreeException::BehaviorTreeException;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_EXCEPTIONS_H
