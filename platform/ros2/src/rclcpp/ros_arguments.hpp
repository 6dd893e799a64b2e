#ifndef RCLCPP_SRC__ROS_ARGUMENTS_HPP_
#define RCLCPP_SRC__ROS_ARGUMENTS_HPP_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

// One parameter value for the nodes whose fully qualified name matches `node_pattern`
// ("/**" for all, "*" one name level, "**" any number of levels).
struct ParameterRule
{
  std::string node_pattern;
  std::string name;
  rclcpp::ParameterValue value;
};

// One remapping rule, "-r [node:]from:=to" as rcl reads it.
struct RemapRule
{
  enum class Kind {kName, kNodeName, kNamespace};
  Kind kind = Kind::kName;
  std::string node;  // the node it applies to; empty: every node
  std::string from;  // kName: the topic or service name it replaces, as written
  std::string to;    // kName: the name put in its place; else the node's name or namespace
  bool topics = true;    // kName: replaces topic names ("rosservice://" rules do not)
  bool services = true;  // kName: replaces service names ("rostopic://" rules do not)
};

// What the --ros-args part of a command line asks for.
struct RosArguments
{
  std::vector<ParameterRule> parameter_rules;  // command-line order; later rules win
  std::optional<int> default_log_level;
  std::vector<std::pair<std::string, int>> logger_levels;
  std::vector<RemapRule> remap_rules;  // command-line order; the first that applies wins
  // --enable-/--disable-stdout-logs, -rosout-logs, -external-lib-logs; the last one given wins.
  bool log_stdout = true;
  bool log_rosout = true;
  bool log_external_lib = true;
};

// Parses the ROS arguments of `args` (those after "--ros-args" up to "--" or the end). Throws
// rclcpp::exceptions::RCLInvalidROSArgsError for malformed arguments or an unusable parameter
// file and rclcpp::exceptions::UnknownROSArgsError for arguments it does not know.
RosArguments ParseRosArguments(const std::vector<std::string> & args);

// Parameter rules of a ROS 2 parameter file; throws RCLInvalidROSArgsError.
std::vector<ParameterRule> ParseParameterFile(const std::string & path);

// Types a YAML value the way ROS 2 does (bool, integer, double, string, arrays of those);
// false with `error` set when it cannot be typed.
bool ParseParameterValue(
  const std::string & yaml_text, rclcpp::ParameterValue & value, std::string & error);

bool NodePatternMatches(const std::string & pattern, const std::string & node_fqn);

// Final override values for one node, applying `sources` in order.
std::map<std::string, rclcpp::ParameterValue> ResolveParameterOverrides(
  const std::string & node_fqn, const std::vector<const RosArguments *> & sources);

// argv without the ROS arguments and their markers.
std::vector<std::string> StripRosArguments(const std::vector<std::string> & args);

class ContextAccess
{
public:
  static std::shared_ptr<const RosArguments> GlobalArguments(const rclcpp::Context & context);
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__ROS_ARGUMENTS_HPP_
