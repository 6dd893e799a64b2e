#ifndef ROS2_CLI__YAML_MESSAGE_HPP_
#define ROS2_CLI__YAML_MESSAGE_HPP_

// Generated messages to and from YAML in ROS 2's command-line syntax: a message is a map of its
// fields ("{header: {frame_id: map}, status: 1}"), arrays are sequences, bytes are numbers.
// Fields left out keep their defaults; an unknown field is an error.

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "rosidl_runtime_cpp/message_fields.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace ros2_cli
{

// The member C++ needs in empty messages is not part of the message.
inline bool IsPlaceholder(const char * field)
{
  return std::string(field) == "structure_needs_at_least_one_member";
}

template<typename T>
struct IsVector : std::false_type {};
template<typename T>
struct IsVector<std::vector<T>>: std::true_type {};
template<typename T>
struct IsArray : std::false_type {};
template<typename T, size_t N>
struct IsArray<std::array<T, N>>: std::true_type {};

template<typename T>
YAML::Node ToYaml(const T & value)
{
  if constexpr (rosidl_generator_traits::is_message<T>::value) {
    YAML::Node node(YAML::NodeType::Map);
    rosidl_runtime_cpp::MessageFields<T>::Visit(
      value, [&node](const char * name, const auto & field) {
        if (!IsPlaceholder(name)) {
          node[name] = ToYaml(field);
        }
        return true;
      });
    return node;
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    YAML::Node node(YAML::NodeType::Sequence);
    for (const auto & element : value) {
      node.push_back(ToYaml(static_cast<typename T::value_type>(element)));
    }
    if (!rosidl_generator_traits::is_message<typename T::value_type>::value) {
      node.SetStyle(YAML::EmitterStyle::Flow);  // "[1, 2]"
    }
    return node;
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    std::string narrow;
    for (char16_t c : value) {
      narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return YAML::Node(narrow);
  } else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
    return YAML::Node(static_cast<int>(value));
  } else {
    return YAML::Node(value);
  }
}

// False with `error` naming the field when `node` does not fit the type.
template<typename T>
bool FromYaml(const YAML::Node & node, T & value, const std::string & path, std::string & error)
{
  try {
    if constexpr (rosidl_generator_traits::is_message<T>::value) {
      if (node.IsNull()) {
        return true;
      }
      if (!node.IsMap()) {
        error = (path.empty() ? std::string("message") : path) + " must be a map of fields";
        return false;
      }
      std::set<std::string> known;
      bool ok = rosidl_runtime_cpp::MessageFields<T>::Visit(
        value, [&](const char * name, auto & field) {
          if (IsPlaceholder(name)) {
            return true;
          }
          known.insert(name);
          const YAML::Node child = node[name];
          return !child.IsDefined() ||
          FromYaml(child, field, path.empty() ? name : path + "." + name, error);
        });
      if (!ok) {
        return false;
      }
      for (const auto & entry : node) {
        auto key = entry.first.as<std::string>();
        if (!known.count(key)) {
          error = "unknown field '" + (path.empty() ? key : path + "." + key) + "'";
          return false;
        }
      }
      return true;
    } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
      if (!node.IsSequence()) {
        error = path + " must be a sequence";
        return false;
      }
      if constexpr (IsArray<T>::value) {
        if (node.size() != value.size()) {
          error = path + " must hold " + std::to_string(value.size()) + " values";
          return false;
        }
      } else {
        value.resize(node.size());
      }
      for (size_t i = 0; i < node.size(); ++i) {
        typename T::value_type element{};
        if (!FromYaml(node[i], element, path + "[" + std::to_string(i) + "]", error)) {
          return false;
        }
        value[i] = element;
      }
      return true;
    } else if constexpr (std::is_same_v<T, std::u16string>) {
      auto narrow = node.as<std::string>();
      value.assign(narrow.begin(), narrow.end());
      return true;
    } else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
      int number = node.as<int>();
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        error = path + " is out of range";
        return false;
      }
      value = static_cast<T>(number);
      return true;
    } else {
      value = node.as<T>();
      return true;
    }
  } catch (const YAML::Exception &) {
    error = "bad value for " + path + ": '" + YAML::Dump(node) + "'";
    return false;
  }
}

}  // namespace ros2_cli

#endif  // ROS2_CLI__YAML_MESSAGE_HPP_
