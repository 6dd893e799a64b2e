#ifndef BEHAVIORTREE_CPP_V3_BASIC_TYPES_H
#define BEHAVIORTREE_CPP_V3_BASIC_TYPES_H

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "behaviortree_cpp_v3/exceptions.h"
#include "behaviortree_cpp_v3/utils/expected.hpp"

namespace BT
{

// Status a node answers when it is ticked.
enum class NodeStatus
{
  IDLE = 0,
  RUNNING,
  SUCCESS,
  FAILURE
};

// Whether a status is an end: SUCCESS or FAILURE.
// 3.8.7 include/behaviortree_cpp_v3/basic_types.h: StatusCompleted
inline bool StatusCompleted(const NodeStatus & status)
{
  return status == NodeStatus::SUCCESS || status == NodeStatus::FAILURE;
}

// What kind of node a registered ID makes.
enum class NodeType
{
  UNDEFINED = 0,
  ACTION,
  CONDITION,
  CONTROL,
  DECORATOR,
  SUBTREE
};

enum class PortDirection
{
  INPUT,
  OUTPUT,
  INOUT
};

using StringView = std::string_view;

// A value or the text of what went wrong.
template <typename T>
using Optional = nonstd::expected<T, std::string>;
template <typename T>
using Expected = nonstd::expected<T, std::string>;
// Success, or the text of what went wrong.
using Result = Optional<void>;

using Duration = std::chrono::high_resolution_clock::duration;
using TimePoint = std::chrono::high_resolution_clock::time_point;

// Readable name of a C++ type.
std::string demangle(const std::type_info & info);
std::string demangle(const std::type_index & index);

// The attributes of a tree file that belong to the node itself, never to a port; a port may not be
// named so. 3.8.7 include/behaviortree_cpp_v3/basic_types.h:219-222 (ReservedPortNames)
bool IsReservedPortname(StringView name);

std::vector<StringView> splitString(const StringView & text, char delimiter);

// Text to value; specialise it for your own types. The general form refuses.
template <typename T>
inline T convertFromString(StringView /*text*/)
{
  throw RuntimeError("You (maybe indirectly) called BT::convertFromString() for type [",
          demangle(typeid(T)), "], but I can't find the template specialization.\n");
}

template <> std::string convertFromString<std::string>(StringView text);
template <> const char * convertFromString<const char *>(StringView text);
template <> int convertFromString<int>(StringView text);
template <> unsigned convertFromString<unsigned>(StringView text);
template <> long convertFromString<long>(StringView text);
template <> unsigned long convertFromString<unsigned long>(StringView text);
template <> long long convertFromString<long long>(StringView text);
template <> unsigned long long convertFromString<unsigned long long>(StringView text);
template <> float convertFromString<float>(StringView text);
template <> double convertFromString<double>(StringView text);
template <> bool convertFromString<bool>(StringView text);
template <> std::vector<int> convertFromString<std::vector<int>>(StringView text);
template <> std::vector<double> convertFromString<std::vector<double>>(StringView text);
template <> NodeStatus convertFromString<NodeStatus>(StringView text);
template <> NodeType convertFromString<NodeType>(StringView text);
template <> PortDirection convertFromString<PortDirection>(StringView text);

std::string toStr(NodeStatus status, bool colored);
std::ostream & operator<<(std::ostream & out, const NodeStatus & status);
std::ostream & operator<<(std::ostream & out, const NodeType & type);
std::ostream & operator<<(std::ostream & out, const PortDirection & direction);

// Value to text; specialise it for your own types.
template <typename T>
inline std::string toStr(T value)
{
  if constexpr (std::is_same<T, bool>::value) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic<T>::value) {
    return std::to_string(value);
  } else if constexpr (std::is_constructible<std::string, T>::value) {
    return std::string(value);
  } else {
    throw LogicError("toStr() has no form for type [", demangle(typeid(T)), "]");
  }
}
template <> std::string toStr<NodeStatus>(NodeStatus status);
template <> std::string toStr<NodeType>(NodeType type);
template <> std::string toStr<PortDirection>(PortDirection direction);

// A type-erased value as the blackboard keeps it. Numbers are kept widened, so that an entry
// written as one arithmetic type can be read as another when the value fits, and as text; a text
// can be read as any type that convertFromString knows.
class Any
{
public:
  Any() = default;

  template <typename T, typename = std::enable_if_t<!std::is_same<std::decay_t<T>, Any>::value>>
  Any(const T & value) : original_(&typeid(T))
  {
    if constexpr (std::is_same<T, bool>::value) {
      value_ = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
      value_ = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral<T>::value) {
      value_ = static_cast<uint64_t>(value);
    } else if constexpr (std::is_floating_point<T>::value) {
      value_ = static_cast<double>(value);
    } else if constexpr (std::is_enum<T>::value) {
      value_ = static_cast<int64_t>(value);
    } else if constexpr (std::is_same<std::decay_t<T>, const char *>::value ||
      std::is_same<std::decay_t<T>, char *>::value)
    {
      value_ = std::string(value);
      original_ = &typeid(std::string);
    } else {
      value_ = value;
    }
  }
  Any(const char * text) : value_(std::string(text)), original_(&typeid(std::string)) {}

  bool empty() const { return !value_.has_value(); }
  bool isString() const { return value_.type() == typeid(std::string); }
  bool isNumber() const
  {
    return value_.type() == typeid(int64_t) || value_.type() == typeid(uint64_t) ||
           value_.type() == typeid(double);
  }
  // The type the value was stored as.
  const std::type_info & type() const { return *original_; }

  // The value as T; throws RuntimeError when it cannot be given as T without loss.
  template <typename T>
  T cast() const
  {
    if (empty()) {
      throw RuntimeError("Any::cast failed because it is empty");
    }
    if constexpr (std::is_same<T, std::string>::value) {
      if (isString()) {
        return std::any_cast<std::string>(value_);
      }
      // A number reads as its decimal text, as v3 gives it.
      if (value_.type() == typeid(int64_t)) {
        return std::to_string(std::any_cast<int64_t>(value_));
      }
      if (value_.type() == typeid(uint64_t)) {
        return std::to_string(std::any_cast<uint64_t>(value_));
      }
      if (value_.type() == typeid(double)) {
        return std::to_string(std::any_cast<double>(value_));
      }
      throw RuntimeError("Any::cast: a value of type [", demangle(type()),
              "] is not a string");
    } else if constexpr (std::is_arithmetic<T>::value || std::is_enum<T>::value) {
      if (isString()) {
        return convertFromString<T>(std::any_cast<const std::string &>(value_));
      }
      if (value_.type() == typeid(int64_t)) {
        return NumberCast<T>(std::any_cast<int64_t>(value_));
      }
      if (value_.type() == typeid(uint64_t)) {
        return NumberCast<T>(std::any_cast<uint64_t>(value_));
      }
      if (value_.type() == typeid(double)) {
        return NumberCast<T>(std::any_cast<double>(value_));
      }
      throw RuntimeError("Any::cast: a value of type [", demangle(type()),
              "] cannot be read as [", demangle(typeid(T)), "]");
    } else {
      if (const T * held = std::any_cast<T>(&value_)) {
        return *held;
      }
      if (isString()) {
        return convertFromString<T>(std::any_cast<const std::string &>(value_));
      }
      throw RuntimeError("Any::cast: a value of type [", demangle(type()),
              "] cannot be read as [", demangle(typeid(T)), "]");
    }
  }

private:
  template <typename T, typename From>
  static T NumberCast(From from)
  {
    if constexpr (std::is_enum<T>::value) {
      return static_cast<T>(NumberCast<std::underlying_type_t<T>>(from));
    } else if constexpr (std::is_same<T, bool>::value) {
      if (from == From(0) || from == From(1)) {
        return from == From(1);
      }
      throw RuntimeError("Any::cast: the value ", from, " is not a bool");
    } else if constexpr (std::is_floating_point<T>::value) {
      return static_cast<T>(from);
    } else {
      // Integral target: refuse fractions and values out of range.
      if constexpr (std::is_floating_point<From>::value) {
        if (from != static_cast<From>(static_cast<long double>(static_cast<int64_t>(from))) ||
          from < static_cast<From>(std::numeric_limits<T>::lowest()) ||
          from > static_cast<From>(std::numeric_limits<T>::max()))
        {
          throw RuntimeError("Any::cast: the value ", from, " does not fit in [",
                  demangle(typeid(T)), "]");
        }
        return static_cast<T>(from);
      } else {
        const bool fits = std::is_signed<From>::value ?
          (static_cast<long double>(from) >= static_cast<long double>(
            std::numeric_limits<T>::lowest()) &&
          static_cast<long double>(from) <= static_cast<long double>(
            std::numeric_limits<T>::max())) :
          static_cast<long double>(from) <= static_cast<long double>(
          std::numeric_limits<T>::max());
        if (!fits) {
          throw RuntimeError("Any::cast: the value ", from, " does not fit in [",
                  demangle(typeid(T)), "]");
        }
        return static_cast<T>(from);
      }
    }
  }

  std::any value_;
  const std::type_info * original_ = &typeid(void);
};

// Text to Any of a port's type.
using StringConverter = std::function<Any(StringView)>;

// What a node says about one of its ports.
class PortInfo
{
public:
  PortInfo(PortDirection direction = PortDirection::INOUT) : direction_(direction) {}
  PortInfo(PortDirection direction, const std::type_info & type, StringConverter converter)
  : direction_(direction), type_(&type), converter_(std::move(converter))
  {
  }

  PortDirection direction() const { return direction_; }
  // Null for a port of any type.
  const std::type_info * type() const { return type_; }
  Any parseString(const char * text) const { return parseString(StringView(text)); }
  Any parseString(StringView text) const
  {
    return converter_ ? converter_(text) : Any(std::string(text));
  }
  void setDescription(StringView description) { description_ = std::string(description); }
  void setDefaultValue(StringView value)
  {
    default_value_ = std::string(value);
    has_default_ = true;
  }
  const std::string & description() const { return description_; }
  const std::string & defaultValue() const { return default_value_; }
  bool hasDefaultValue() const { return has_default_; }

private:
  PortDirection direction_;
  const std::type_info * type_ = nullptr;
  StringConverter converter_;
  std::string description_;
  std::string default_value_;
  bool has_default_ = false;
};

using PortsList = std::unordered_map<std::string, PortInfo>;
// Port name to its value in the tree text: a literal or a blackboard reference "{key}".
using PortsRemapping = std::unordered_map<std::string, std::string>;

template <typename T>
StringConverter GetAnyFromStringFunctor()
{
  if constexpr (std::is_same<T, std::string>::value) {
    return [](StringView text) {return Any(std::string(text));};
  } else {
    return [](StringView text) {return Any(convertFromString<T>(text));};
  }
}

template <typename T = void>
std::pair<std::string, PortInfo> CreatePort(
  PortDirection direction, StringView name, StringView description = {})
{
  // 3.8.7 include/behaviortree_cpp_v3/basic_types.h:278-281
  if (IsReservedPortname(name)) {
    throw std::runtime_error("A port can not use a reserved name. See ReservedPortNames");
  }
  std::pair<std::string, PortInfo> port;
  if constexpr (std::is_same<T, void>::value) {
    port = {std::string(name), PortInfo(direction)};
  } else {
    port = {std::string(name), PortInfo(direction, typeid(T), GetAnyFromStringFunctor<T>())};
  }
  if (!description.empty()) {
    port.second.setDescription(description);
  }
  return port;
}

template <typename T = void>
std::pair<std::string, PortInfo> InputPort(StringView name, StringView description = {})
{
  return CreatePort<T>(PortDirection::INPUT, name, description);
}
template <typename T = void>
std::pair<std::string, PortInfo> OutputPort(StringView name, StringView description = {})
{
  return CreatePort<T>(PortDirection::OUTPUT, name, description);
}
template <typename T = void>
std::pair<std::string, PortInfo> BidirectionalPort(StringView name, StringView description = {})
{
  return CreatePort<T>(PortDirection::INOUT, name, description);
}
template <typename T = void>
std::pair<std::string, PortInfo> InputPort(
  StringView name, const T & default_value, StringView description)
{
  auto port = CreatePort<T>(PortDirection::INPUT, name, description);
  port.second.setDefaultValue(toStr(default_value));
  return port;
}
template <typename T = void>
std::pair<std::string, PortInfo> BidirectionalPort(
  StringView name, const T & default_value, StringView description)
{
  auto port = CreatePort<T>(PortDirection::INOUT, name, description);
  port.second.setDefaultValue(toStr(default_value));
  return port;
}

// What the factory knows of a registered ID.
struct TreeNodeManifest
{
  NodeType type;
  std::string registration_ID;
  PortsList ports;
};

template <typename T, typename = void>
struct has_static_method_providedPorts : std::false_type
{
};
template <typename T>
struct has_static_method_providedPorts<
  T, std::enable_if_t<std::is_same<decltype(T::providedPorts()), PortsList>::value>>
  : std::true_type
{
};

template <typename T>
inline PortsList getProvidedPorts()
{
  if constexpr (has_static_method_providedPorts<T>::value) {
    return T::providedPorts();
  } else {
    return {};
  }
}

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_BASIC_TYPES_H
