#ifndef ROS2_CLI__PYTHON_TEXT_HPP_
#define ROS2_CLI__PYTHON_TEXT_HPP_

// Values written as ROS 2's Python tools write them, so that scripts reading their output read
// ours: Python's repr() of floats and strings, and PyYAML's scalars (YAML 1.1 resolution: "yes",
// "1.0" or "" are quoted when they are strings).

#include <cstdint>
#include <string>
#include <vector>

namespace ros2_cli
{

// Python's repr() of a float: shortest round trip, "0.0", "1e-07", "1.5e+16", "inf", "nan".
std::string PythonFloat(double value);
// Python's repr() of a str: '...' (or "..." when it holds ' but no "), with escapes.
std::string PythonString(const std::string & text);

// Python's repr() of bytes: b'\x00\x01AB'.
std::string PythonBytes(const std::vector<uint8_t> & bytes);

// What PyYAML's loader makes of a plain scalar.
enum class YamlKind {kNull, kBool, kInt, kFloat, kString};
YamlKind ResolvePlainScalar(const std::string & text);

// PyYAML's text for a float: "0.0", "1.0e-07", ".inf", ".nan".
std::string YamlFloat(double value);
// PyYAML's text for a string value: plain when it reads back as the same string, else quoted.
// `indent` is the column continuation lines of a multi-line quoted string start at; `flow` is
// true inside "{...}" or "[...]".
std::string YamlString(const std::string & text, int indent, bool flow);

}  // namespace ros2_cli

#endif  // ROS2_CLI__PYTHON_TEXT_HPP_
