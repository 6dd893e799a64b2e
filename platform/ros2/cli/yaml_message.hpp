#ifndef ROS2_CLI__YAML_MESSAGE_HPP_
#define ROS2_CLI__YAML_MESSAGE_HPP_

// Generated messages from YAML in ROS 2's command-line syntax: a message is a map of its fields
// ("{header: {frame_id: map}, status: 1}"), arrays are sequences, bytes are numbers. Fields left
// out keep their defaults; an unknown field is an error, worded as Python's.

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "./message_value.hpp"

namespace ros2_cli
{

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
          if (detail::IsPlaceholder(name)) {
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
          const std::string type = rosidl_generator_traits::name<T>();
          error = "'" + type.substr(type.rfind('/') + 1) + "' object has no attribute '" + key + "'";
          return false;
        }
      }
      return true;
    } else if constexpr (detail::IsStdVector<T>::value || detail::IsStdArray<T>::value) {
      if (!node.IsSequence()) {
        error = path + " must be a sequence";
        return false;
      }
      if constexpr (detail::IsStdArray<T>::value) {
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
