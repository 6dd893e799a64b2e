#ifndef ROS2_CLI__MESSAGE_TEXT_HPP_
#define ROS2_CLI__MESSAGE_TEXT_HPP_

// Messages written as ROS 2 Humble's command-line tools write them: YAML as `topic echo` prints
// it (PyYAML, block or flow style, strings and arrays cut after a length), one CSV line, and the
// Python forms `service call` and `topic pub` print (repr(): "pkg.srv.Name_Response(code=0)").

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "./message_value.hpp"

namespace ros2_cli
{

struct PrintOptions
{
  std::optional<size_t> truncate_length;  // none: everything
  bool no_arr = false;  // arrays as "<sequence type: double, length: 3>"
  bool no_str = false;  // strings as "<string length: <3>>"
  bool flow_style = false;
};

// The YAML of a message, ending in a line break.
std::string ToYaml(const Value & message, const PrintOptions & options = {});
// Every field, depth first, separated by commas.
std::string ToCsv(const Value & message, const PrintOptions & options = {});
// Python's repr() of a value, as rclpy's generated classes give it.
std::string PythonRepr(const Value & value);
// Python's str() of a field value, as print() shows it (a message gives its repr()).
std::string PythonStr(const Value & value);

// The value a dotted field path names; null with Python's AttributeError text in `error` when a
// part is missing.
const Value * FieldAt(
  const Value & message, const std::vector<std::string> & path, std::string & error);

}  // namespace ros2_cli

#endif  // ROS2_CLI__MESSAGE_TEXT_HPP_
