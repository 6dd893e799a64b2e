#ifndef ROS2_CLI__MESSAGE_VALUE_HPP_
#define ROS2_CLI__MESSAGE_VALUE_HPP_

// A generated message as a tree of plain values with the type facts ROS 2's Python tools show
// (message type names, element types, fixed or growing arrays), so that every output form is
// written once, without templates (message_text.hpp).

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rosidl_runtime_cpp/message_fields.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace ros2_cli
{

struct Value
{
  enum class Kind {kMessage, kSequence, kArray, kBool, kInt, kUint, kFloat, kString, kNull};

  Kind kind = Kind::kMessage;
  // Messages: "pkg/msg/Name"; sequences and arrays: the element's interface type name ("double",
  // "int32", "string", "pkg/msg/Name").
  std::string type;
  // Python's array typecode of a numeric element type ('d', 'i', 'B', ...), else 0.
  char typecode = 0;
  std::vector<std::pair<std::string, Value>> fields;  // messages
  std::vector<Value> items;                           // sequences and arrays
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double real = 0.0;
  std::string text;

  bool IsCollection() const {return kind == Kind::kSequence || kind == Kind::kArray;}
};

namespace detail
{

template<typename T>
struct IsStdVector : std::false_type {};
template<typename T>
struct IsStdVector<std::vector<T>>: std::true_type {};
template<typename T>
struct IsStdArray : std::false_type {};
template<typename T, size_t N>
struct IsStdArray<std::array<T, N>>: std::true_type {};

// The member C++ needs in empty messages is not part of the message.
inline bool IsPlaceholder(const char * field)
{
  return std::string(field) == "structure_needs_at_least_one_member";
}

// Interface type name and Python array typecode of an element type.
template<typename T>
std::pair<std::string, char> ElementType()
{
  if constexpr (rosidl_generator_traits::is_message<T>::value) {
    return {rosidl_generator_traits::name<T>(), 0};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {"boolean", 0};
  } else if constexpr (std::is_same_v<T, std::string>|| std::is_same_v<T, std::u16string>) {
    return {std::is_same_v<T, std::string>? "string" : "wstring", 0};
  } else if constexpr (std::is_same_v<T, float>) {
    return {"float", 'f'};
  } else if constexpr (std::is_same_v<T, double>) {
    return {"double", 'd'};
  } else if constexpr (std::is_same_v<T, long double>) {
    return {"long double", 0};
  } else {
    static_assert(std::is_integral_v<T>, "unexpected element type");
    constexpr bool is_signed = std::is_signed_v<T>;
    constexpr const char * codes_signed = "bhiq";
    constexpr const char * codes_unsigned = "BHIQ";
    const size_t log2 = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    const std::string name = std::string(is_signed ? "int" : "uint") + std::to_string(8 * sizeof(T));
    return {name, is_signed ? codes_signed[log2] : codes_unsigned[log2]};
  }
}

}  // namespace detail

template<typename T>
Value ToValue(const T & value)
{
  Value out;
  if constexpr (rosidl_generator_traits::is_message<T>::value) {
    out.kind = Value::Kind::kMessage;
    out.type = rosidl_generator_traits::name<T>();
    rosidl_runtime_cpp::MessageFields<T>::Visit(
      value, [&out](const char * name, const auto & field) {
        if (!detail::IsPlaceholder(name)) {
          out.fields.emplace_back(name, ToValue(field));
        }
        return true;
      });
  } else if constexpr (detail::IsStdVector<T>::value || detail::IsStdArray<T>::value) {
    using Element = typename T::value_type;
    out.kind = detail::IsStdArray<T>::value ? Value::Kind::kArray : Value::Kind::kSequence;
    std::tie(out.type, out.typecode) = detail::ElementType<Element>();
    out.items.reserve(value.size());
    for (const auto & element : value) {
      out.items.push_back(ToValue(static_cast<Element>(element)));
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out.kind = Value::Kind::kBool;
    out.boolean = value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.kind = Value::Kind::kString;
    out.text = value;
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    out.kind = Value::Kind::kString;
    for (char16_t c : value) {
      out.text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    out.kind = Value::Kind::kFloat;
    out.real = static_cast<double>(value);
  } else if constexpr (std::is_signed_v<T>) {
    out.kind = Value::Kind::kInt;
    out.integer = static_cast<int64_t>(value);
  } else {
    out.kind = Value::Kind::kUint;
    out.unsigned_integer = static_cast<uint64_t>(value);
  }
  return out;
}

}  // namespace ros2_cli

#endif  // ROS2_CLI__MESSAGE_VALUE_HPP_
