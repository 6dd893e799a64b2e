#include "./names.hpp"

#include <cctype>
#include <functional>
#include <string>

#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{

bool IsNameChar(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

[[noreturn]] void ThrowName(
  bool is_service, const std::string & name, const char * message, size_t index)
{
  if (is_service) {
    throw rclcpp::exceptions::InvalidServiceNameError(name.c_str(), message, index);
  }
  throw rclcpp::exceptions::InvalidTopicNameError(name.c_str(), message, index);
}

// Checks an absolute name: tokens of [A-Za-z0-9_] not starting with a digit, single slashes,
// no trailing slash. Returns nullptr when valid, else the reason and its index.
const char * CheckAbsoluteName(const std::string & name, bool allow_root, size_t & index)
{
  if (name.empty() || name.front() != '/') {
    index = 0;
    return "must be absolute";
  }
  if (name == "/") {
    index = 0;
    return allow_root ? nullptr : "must not be only a forward slash";
  }
  if (name.back() == '/') {
    index = name.size() - 1;
    return "must not end with a forward slash";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '/') {
      if (i + 1 < name.size() && name[i + 1] == '/') {
        index = i + 1;
        return "must not contain repeated forward slashes";
      }
      if (i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
        index = i + 1;
        return "must not have a token that starts with a number";
      }
      continue;
    }
    if (!IsNameChar(c)) {
      index = i;
      return "must not contain characters other than alphanumerics, '_', or '/'";
    }
  }
  return nullptr;
}

}  // namespace

void ValidateNodeName(const std::string & node_name)
{
  if (node_name.empty()) {
    throw rclcpp::exceptions::InvalidNodeNameError(
            node_name.c_str(), "node name must not be empty", 0);
  }
  for (size_t i = 0; i < node_name.size(); ++i) {
    if (!IsNameChar(node_name[i])) {
      throw rclcpp::exceptions::InvalidNodeNameError(
              node_name.c_str(),
              "node name must not contain characters other than alphanumerics or '_'", i);
    }
  }
  if (std::isdigit(static_cast<unsigned char>(node_name.front()))) {
    throw rclcpp::exceptions::InvalidNodeNameError(
            node_name.c_str(), "node name must not start with a number", 0);
  }
  if (node_name.size() > 255) {
    throw rclcpp::exceptions::InvalidNodeNameError(
            node_name.c_str(), "node name should not exceed 255 characters", 255);
  }
}

std::string NormalizeNamespace(const std::string & namespace_)
{
  std::string result = namespace_;
  if (result.empty()) {
    result = "/";
  } else if (result.front() != '/') {
    result = "/" + result;
  }
  size_t index = 0;
  if (const char * reason = CheckAbsoluteName(result, true, index)) {
    std::string message = std::string("namespace ") + reason;
    throw rclcpp::exceptions::InvalidNamespaceError(result.c_str(), message.c_str(), index);
  }
  return result;
}

std::string NodeLoggerName(const std::string & fully_qualified_name)
{
  std::string logger_name;
  for (char c : fully_qualified_name.substr(fully_qualified_name.empty() ? 0 : 1)) {
    logger_name += c == '/' ? '.' : c;
  }
  return logger_name;
}

std::string ExpandTopicOrServiceName(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  bool is_service)
{
  const char * kind = is_service ? "service name " : "topic name ";
  if (name.empty()) {
    ThrowName(is_service, name, (std::string(kind) + "must not be empty").c_str(), 0);
  }
  std::string node_fqn = namespace_ == "/" ? "/" + node_name : namespace_ + "/" + node_name;
  std::string expanded;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '~') {
      if (i != 0 || (name.size() > 1 && name[1] != '/')) {
        ThrowName(
          is_service, name,
          (std::string(kind) + "may only use '~' as its first character, before a '/'").c_str(), i);
      }
      expanded += node_fqn;
      continue;
    }
    if (c == '{') {
      size_t close = name.find('}', i);
      if (close == std::string::npos) {
        ThrowName(
          is_service, name, (std::string(kind) + "has an unmatched '{'").c_str(), i);
      }
      std::string substitution = name.substr(i + 1, close - i - 1);
      if (substitution == "node") {
        expanded += node_name;
      } else if (substitution == "ns" || substitution == "namespace") {
        // In the root namespace "{ns}/x" is "/x".
        expanded += namespace_ == "/" ? "" : namespace_;
      } else {
        ThrowName(
          is_service, name,
          (std::string(kind) + "has an unknown substitution '" + substitution + "'").c_str(), i);
      }
      i = close;
      continue;
    }
    expanded += c;
  }
  if (expanded.empty() || expanded.front() != '/') {
    expanded = (namespace_ == "/" ? "/" : namespace_ + "/") + expanded;
  }
  size_t index = 0;
  if (const char * reason = CheckAbsoluteName(expanded, false, index)) {
    ThrowName(is_service, name, (std::string(kind) + reason).c_str(), index);
  }
  return expanded;
}

namespace
{

const RemapRule * FirstRule(
  const RemapSources & sources, const std::string & node_name,
  const std::function<bool(const RemapRule &)> & applies)
{
  for (const RosArguments * source : sources) {
    if (source == nullptr) {
      continue;
    }
    for (const auto & rule : source->remap_rules) {
      if ((rule.node.empty() || rule.node == node_name) && applies(rule)) {
        return &rule;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::string RemapNodeName(const RemapSources & sources, const std::string & node_name)
{
  const RemapRule * rule = FirstRule(
    sources, node_name, [](const RemapRule & r) {return r.kind == RemapRule::Kind::kNodeName;});
  return rule ? rule->to : node_name;
}

std::string RemapNamespace(
  const RemapSources & sources, const std::string & node_name, const std::string & namespace_)
{
  const RemapRule * rule = FirstRule(
    sources, node_name, [](const RemapRule & r) {return r.kind == RemapRule::Kind::kNamespace;});
  return rule ? rule->to : namespace_;
}

std::string RemapTopicOrServiceName(
  const RemapSources & sources, const std::string & name, const std::string & node_name,
  const std::string & namespace_, bool is_service)
{
  const RemapRule * rule = FirstRule(
    sources, node_name, [&](const RemapRule & r) {
      return r.kind == RemapRule::Kind::kName && (is_service ? r.services : r.topics) &&
      ExpandTopicOrServiceName(r.from, node_name, namespace_, is_service) == name;
    });
  return rule ? ExpandTopicOrServiceName(rule->to, node_name, namespace_, is_service) : name;
}

}  // namespace detail
}  // namespace rclcpp
