#include "./ros_arguments.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "./names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{
namespace
{

constexpr int kInvalidRosArgs = 1003;  // RCL_RET_INVALID_ROS_ARGS
const char kParametersKey[] = "ros__parameters";

[[noreturn]] void ThrowInvalid(const std::string & message)
{
  throw rclcpp::exceptions::RCLInvalidROSArgsError(
          kInvalidRosArgs, message, "failed to initialize rcl: ");
}

enum class ScalarKind {Bool, Integer, Double, String};

struct TypedScalar
{
  ScalarKind kind;
  bool bool_value = false;
  int64_t integer_value = 0;
  double double_value = 0.0;
  std::string string_value;
};

bool IsQuoted(const YAML::Node & node)
{
  // yaml-cpp tags quoted scalars "!" and plain ones "?".
  return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str";
}

TypedScalar TypeScalar(const YAML::Node & node)
{
  TypedScalar result;
  const std::string & text = node.Scalar();
  result.kind = ScalarKind::String;
  result.string_value = text;
  if (IsQuoted(node)) {
    return result;
  }
  static const std::set<std::string> kTrue = {"true", "True", "TRUE", "yes", "Yes", "YES", "on",
    "On", "ON"};
  static const std::set<std::string> kFalse = {"false", "False", "FALSE", "no", "No", "NO", "off",
    "Off", "OFF"};
  if (kTrue.count(text)) {
    result.kind = ScalarKind::Bool;
    result.bool_value = true;
    return result;
  }
  if (kFalse.count(text)) {
    result.kind = ScalarKind::Bool;
    result.bool_value = false;
    return result;
  }
  if (text.empty()) {
    return result;
  }
  {
    errno = 0;
    char * end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);  // NOLINT(runtime/int)
    if (errno == 0 && end != text.c_str() && *end == '\0') {
      result.kind = ScalarKind::Integer;
      result.integer_value = static_cast<int64_t>(value);
      return result;
    }
  }
  static const std::set<std::string> kInf = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static const std::set<std::string> kNegInf = {"-.inf", "-.Inf", "-.INF"};
  static const std::set<std::string> kNan = {".nan", ".NaN", ".NAN"};
  if (kInf.count(text) || kNegInf.count(text) || kNan.count(text)) {
    result.kind = ScalarKind::Double;
    result.double_value = kNan.count(text) ? std::numeric_limits<double>::quiet_NaN() :
      (kInf.count(text) ? std::numeric_limits<double>::infinity() :
      -std::numeric_limits<double>::infinity());
    return result;
  }
  {
    errno = 0;
    char * end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno == 0 && end != text.c_str() && *end == '\0') {
      result.kind = ScalarKind::Double;
      result.double_value = value;
      return result;
    }
  }
  return result;
}

bool NodeToValue(const YAML::Node & node, rclcpp::ParameterValue & value, std::string & error)
{
  if (node.IsNull()) {
    error = "value is empty";
    return false;
  }
  if (node.IsScalar()) {
    TypedScalar scalar = TypeScalar(node);
    switch (scalar.kind) {
      case ScalarKind::Bool: value = rclcpp::ParameterValue(scalar.bool_value); break;
      case ScalarKind::Integer: value = rclcpp::ParameterValue(scalar.integer_value); break;
      case ScalarKind::Double: value = rclcpp::ParameterValue(scalar.double_value); break;
      case ScalarKind::String: value = rclcpp::ParameterValue(scalar.string_value); break;
    }
    return true;
  }
  if (node.IsSequence()) {
    if (node.size() == 0) {
      error = "empty sequences cannot be typed";
      return false;
    }
    std::vector<TypedScalar> items;
    for (const auto & item : node) {
      if (!item.IsScalar()) {
        error = "sequences may only hold scalars";
        return false;
      }
      items.push_back(TypeScalar(item));
    }
    ScalarKind kind = items.front().kind;
    for (const auto & item : items) {
      if (item.kind != kind) {
        error = "sequence items should all be of the same type";
        return false;
      }
    }
    switch (kind) {
      case ScalarKind::Bool: {
          std::vector<bool> array;
          for (const auto & item : items) {array.push_back(item.bool_value);}
          value = rclcpp::ParameterValue(array);
          break;
        }
      case ScalarKind::Integer: {
          std::vector<int64_t> array;
          for (const auto & item : items) {array.push_back(item.integer_value);}
          value = rclcpp::ParameterValue(array);
          break;
        }
      case ScalarKind::Double: {
          std::vector<double> array;
          for (const auto & item : items) {array.push_back(item.double_value);}
          value = rclcpp::ParameterValue(array);
          break;
        }
      case ScalarKind::String: {
          std::vector<std::string> array;
          for (const auto & item : items) {array.push_back(item.string_value);}
          value = rclcpp::ParameterValue(array);
          break;
        }
    }
    return true;
  }
  error = "maps are not parameter values";
  return false;
}

// A mapping key: node names and parameter names are plain scalars.
std::string KeyText(const YAML::Node & key, const std::string & path)
{
  if (!key.IsScalar()) {
    ThrowInvalid("Couldn't parse params file: '" + path + "': line " +
      std::to_string(key.Mark().line + 1) + ": a key must be a scalar");
  }
  return key.Scalar();
}

void CollectParameters(
  const YAML::Node & node, const std::string & prefix, const std::string & node_pattern,
  const std::string & path, std::vector<ParameterRule> & rules)
{
  if (!node.IsMap()) {
    ThrowInvalid("Couldn't parse params file: '" + path + "': parameters of '" + node_pattern +
      "' must be a map");
  }
  for (const auto & entry : node) {
    std::string key = KeyText(entry.first, path);
    std::string name = prefix.empty() ? key : prefix + "." + key;
    if (entry.second.IsMap()) {
      CollectParameters(entry.second, name, node_pattern, path, rules);
      continue;
    }
    rclcpp::ParameterValue value;
    std::string error;
    if (!NodeToValue(entry.second, value, error)) {
      ThrowInvalid("Couldn't parse params file: '" + path + "': parameter '" + name + "' of '" +
        node_pattern + "': " + error);
    }
    rules.push_back(ParameterRule{node_pattern, name, value});
  }
}

void CollectNodes(
  const YAML::Node & node, const std::string & node_path, const std::string & path,
  std::vector<ParameterRule> & rules)
{
  if (!node.IsMap()) {
    ThrowInvalid("Couldn't parse params file: '" + path + "': expected a map under '" +
      (node_path.empty() ? "/" : node_path) + "'");
  }
  for (const auto & entry : node) {
    std::string key = KeyText(entry.first, path);
    if (key.empty()) {
      ThrowInvalid("Couldn't parse params file: '" + path + "': empty node name");
    }
    if (key == kParametersKey) {
      if (node_path.empty()) {
        ThrowInvalid("Couldn't parse params file: '" + path + "': '" + key +
          "' needs a node name above it");
      }
      std::string pattern = node_path.front() == '/' ? node_path : "/" + node_path;
      CollectParameters(entry.second, "", pattern, path, rules);
      continue;
    }
    std::string child = node_path.empty() ? key :
      (node_path.back() == '/' || key.front() == '/' ? node_path + key : node_path + "/" + key);
    CollectNodes(entry.second, child, path, rules);
  }
}

std::vector<std::string> SplitTokens(const std::string & name)
{
  std::vector<std::string> tokens;
  std::stringstream stream(name);
  std::string token;
  while (std::getline(stream, token, '/')) {
    if (!token.empty()) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

bool MatchTokens(
  const std::vector<std::string> & pattern, size_t p, const std::vector<std::string> & name,
  size_t n)
{
  if (p == pattern.size()) {
    return n == name.size();
  }
  if (pattern[p] == "**") {
    for (size_t skip = n; skip <= name.size(); ++skip) {
      if (MatchTokens(pattern, p + 1, name, skip)) {
        return true;
      }
    }
    return false;
  }
  if (n == name.size()) {
    return false;
  }
  if (pattern[p] == "*" || pattern[p] == name[n]) {
    return MatchTokens(pattern, p + 1, name, n + 1);
  }
  return false;
}

int ParseLogLevel(const std::string & text)
{
  int level = 0;
  if (rcutils_logging_severity_level_from_string(text.c_str(), nullptr, &level) != RCUTILS_RET_OK)
  {
    ThrowInvalid("Couldn't parse log level: '" + text + "'");
  }
  return level;
}

// "[node:][rostopic://|rosservice://]from:=to", "[node:]__node:=name", "[node:]__ns:=/ns";
// the names are checked as rcl checks them.
RemapRule ParseRemapRule(const std::string & text)
{
  auto invalid = [&text](const std::string & why) {
      ThrowInvalid("Couldn't parse remap rule: '" + text + "': " + why);
    };
  const size_t separator = text.find(":=");
  if (separator == std::string::npos) {
    invalid("expected 'from:=to'");
  }
  RemapRule rule;
  std::string match = text.substr(0, separator);
  rule.to = text.substr(separator + 2);
  const size_t colon = match.find(':');
  if (colon != std::string::npos && match.compare(colon, 3, "://") != 0) {
    rule.node = match.substr(0, colon);
    match = match.substr(colon + 1);
  }
  try {
    if (!rule.node.empty()) {
      ValidateNodeName(rule.node);
    }
    if (match == "__node" || match == "__name") {
      rule.kind = RemapRule::Kind::kNodeName;
      ValidateNodeName(rule.to);
    } else if (match == "__ns") {
      rule.kind = RemapRule::Kind::kNamespace;
      if (rule.to.empty() || rule.to.front() != '/') {
        invalid("a namespace must be absolute");
      }
      NormalizeNamespace(rule.to);
    } else {
      const std::string topic_scheme = "rostopic://";
      const std::string service_scheme = "rosservice://";
      if (match.rfind(topic_scheme, 0) == 0) {
        rule.services = false;
        match = match.substr(topic_scheme.size());
      } else if (match.rfind(service_scheme, 0) == 0) {
        rule.topics = false;
        match = match.substr(service_scheme.size());
      }
      rule.from = match;
      // Both names must be valid for some node; each node expands them against its own names.
      ExpandTopicOrServiceName(rule.from, "node", "/", !rule.topics);
      ExpandTopicOrServiceName(rule.to, "node", "/", !rule.topics);
    }
  } catch (const rclcpp::exceptions::NameValidationError & error) {
    invalid(error.what());
  }
  return rule;
}

}  // namespace

bool ParseParameterValue(
  const std::string & yaml_text, rclcpp::ParameterValue & value, std::string & error)
{
  try {
    YAML::Node node = YAML::Load(yaml_text);
    if (node.IsNull()) {
      // "-p name:=" sets an empty string.
      value = rclcpp::ParameterValue(std::string());
      return true;
    }
    return NodeToValue(node, value, error);
  } catch (const YAML::Exception & ex) {
    error = ex.what();
    return false;
  }
}

std::vector<ParameterRule> ParseParameterFile(const std::string & path)
{
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile &) {
    ThrowInvalid("Couldn't open params file: '" + path + "'");
  } catch (const YAML::Exception & ex) {
    ThrowInvalid("Couldn't parse params file: '" + path + "': " + ex.what());
  }
  std::vector<ParameterRule> rules;
  if (root.IsNull()) {
    return rules;
  }
  try {
    CollectNodes(root, "", path, rules);
  } catch (const YAML::Exception & ex) {
    ThrowInvalid("Couldn't parse params file: '" + path + "': " + ex.what());
  }
  return rules;
}

bool NodePatternMatches(const std::string & pattern, const std::string & node_fqn)
{
  return MatchTokens(SplitTokens(pattern), 0, SplitTokens(node_fqn), 0);
}

RosArguments ParseRosArguments(const std::vector<std::string> & args)
{
  RosArguments result;
  std::vector<std::string> unknown;
  bool in_ros_args = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & arg = args[i];
    if (arg == "--ros-args") {
      in_ros_args = true;
      continue;
    }
    if (!in_ros_args) {
      continue;
    }
    if (arg == "--") {
      in_ros_args = false;
      continue;
    }
    auto next = [&](const char * flag) -> const std::string & {
        if (i + 1 >= args.size()) {
          ThrowInvalid(std::string("Argument ") + flag + " needs a value");
        }
        return args[++i];
      };
    if (arg == "-p" || arg == "--param") {
      const std::string & rule = next(arg.c_str());
      size_t separator = rule.find(":=");
      if (separator == std::string::npos || separator == 0) {
        ThrowInvalid("Couldn't parse parameter override rule: '" + rule + "'");
      }
      rclcpp::ParameterValue value;
      std::string error;
      if (!ParseParameterValue(rule.substr(separator + 2), value, error)) {
        ThrowInvalid("Couldn't parse parameter override rule: '" + rule + "': " + error);
      }
      // "node:name:=value" is for that node only, as in a remapping rule; "name:=value" for all.
      std::string node_pattern = "/**";
      std::string name = rule.substr(0, separator);
      const size_t colon = name.find(':');
      if (colon != std::string::npos) {
        node_pattern = name.substr(0, colon);
        name = name.substr(colon + 1);
        if (node_pattern.empty() || name.empty() || name.find(':') != std::string::npos) {
          ThrowInvalid("Couldn't parse parameter override rule: '" + rule + "'");
        }
        try {
          ValidateNodeName(node_pattern);
        } catch (const rclcpp::exceptions::NameValidationError & error) {
          ThrowInvalid("Couldn't parse parameter override rule: '" + rule + "': " + error.what());
        }
        node_pattern = "/" + node_pattern;
      }
      result.parameter_rules.push_back(ParameterRule{node_pattern, name, value});
    } else if (arg == "--params-file") {
      auto rules = ParseParameterFile(next("--params-file"));
      result.parameter_rules.insert(result.parameter_rules.end(), rules.begin(), rules.end());
    } else if (arg == "--log-level") {
      const std::string & rule = next("--log-level");
      size_t separator = rule.find(":=");
      if (separator == std::string::npos) {
        result.default_log_level = ParseLogLevel(rule);
      } else {
        result.logger_levels.emplace_back(
          rule.substr(0, separator), ParseLogLevel(rule.substr(separator + 2)));
      }
    } else if (arg == "-r" || arg == "--remap") {
      result.remap_rules.push_back(ParseRemapRule(next(arg.c_str())));
    } else if (arg == "-e" || arg == "--enclave" || arg == "--log-config-file") {
      const std::string & value = next(arg.c_str());
      RCLCPP_WARN(
        rclcpp::get_logger("rclcpp"), "Ignoring ROS argument '%s %s': not supported",
        arg.c_str(), value.c_str());
    } else if (arg == "--enable-rosout-logs" || arg == "--disable-rosout-logs") {
      result.log_rosout = arg == "--enable-rosout-logs";
    } else if (arg == "--enable-stdout-logs" || arg == "--disable-stdout-logs") {
      result.log_stdout = arg == "--enable-stdout-logs";
    } else if (arg == "--enable-external-lib-logs" || arg == "--disable-external-lib-logs") {
      result.log_external_lib = arg == "--enable-external-lib-logs";
    } else {
      unknown.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    throw rclcpp::exceptions::UnknownROSArgsError(std::move(unknown));
  }
  return result;
}

std::map<std::string, rclcpp::ParameterValue> ResolveParameterOverrides(
  const std::string & node_fqn, const std::vector<const RosArguments *> & sources)
{
  std::map<std::string, rclcpp::ParameterValue> overrides;
  for (const RosArguments * source : sources) {
    if (source == nullptr) {
      continue;
    }
    for (const auto & rule : source->parameter_rules) {
      if (NodePatternMatches(rule.node_pattern, node_fqn)) {
        overrides[rule.name] = rule.value;
      }
    }
  }
  return overrides;
}

std::vector<std::string> StripRosArguments(const std::vector<std::string> & args)
{
  std::vector<std::string> result;
  bool in_ros_args = false;
  for (const auto & arg : args) {
    if (arg == "--ros-args") {
      in_ros_args = true;
    } else if (in_ros_args && arg == "--") {
      in_ros_args = false;
    } else if (!in_ros_args) {
      result.push_back(arg);
    }
  }
  return result;
}

}  // namespace detail
}  // namespace rclcpp
