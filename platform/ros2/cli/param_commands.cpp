// `ros2 param list|get|set|dump`, through the parameter services every rclcpp node offers
// ("<node>/list_parameters", "<node>/get_parameters", ...), as ROS 2 Humble's tool calls them.

#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "./command.hpp"
#include "./message_text.hpp"
#include "./python_text.hpp"

namespace ros2_cli
{
namespace
{

using namespace std::chrono_literals;
using rcl_interfaces::msg::ParameterType;
using rcl_interfaces::msg::ParameterValue;

// How long a node's parameter services are waited for.
constexpr auto kServiceWait = 5s;

// How long `param list` waits for each node's answer: ros2param/verb/list.py:94-95
// `rclpy.spin_until_future_complete(node, future, timeout_sec=1.0)`.
constexpr auto kListAnswerWait = 1s;

// A node's service answer, or nothing after the error line was printed (Humble's line names the
// node only when several are listed). Without `answer_wait` the answer is waited for as long as
// the tool runs.
template<typename Srv>
std::optional<typename Srv::Response> CallNodeService(
  rclcpp::Node & node, const std::string & node_name, const std::string & service,
  const typename Srv::Request & request, bool name_the_node = false,
  std::optional<std::chrono::milliseconds> answer_wait = std::nullopt)
{
  auto client = node.create_client<Srv>(node_name + "/" + service);
  if (!client->wait_for_service(kServiceWait)) {
    std::cerr << "Wait for service timed out" <<
    (name_the_node ? " waiting for parameter services for node " + node_name : "") << std::endl;
    return std::nullopt;
  }
  auto future = client->async_send_request(std::make_shared<typename Srv::Request>(request));
  const auto deadline = std::chrono::steady_clock::now() + answer_wait.value_or(0ms);
  while (future.wait_for(50ms) != std::future_status::ready) {
    if (!rclcpp::ok()) {
      return std::nullopt;
    }
    if (answer_wait && std::chrono::steady_clock::now() >= deadline) {
      // A future with no result has no exception either: ros2param/verb/list.py:121-125 prints
      // f"Exception while calling service of node '{node_name.full_name}': {e}".
      std::cerr << "Exception while calling service of node '" << node_name << "': None" <<
        std::endl;
      return std::nullopt;
    }
  }
  return *future.get();
}

std::vector<std::string> NodeNames(Context & context, const Arguments & args, bool hidden)
{
  std::vector<GraphNode> nodes;
  if (GraphView * graph = context.Graph()) {
    SleepWhileOk(context.SpinTime(args));
    for (const auto & node : graph->Nodes()) {
      if (hidden || node.name.empty() || node.name[0] != '_') {
        nodes.push_back(node);
      }
    }
  }
  // In the order of sorted (name, namespace, full_name) tuples: ros2param/verb/list.py:98
  // `for node_name in sorted(futures.keys())` over ros2node/api/__init__.py:23 NodeName tuples.
  std::sort(nodes.begin(), nodes.end(), [](const GraphNode & a, const GraphNode & b) {
      return std::make_tuple(a.name, a.name_space, a.FullName()) <
      std::make_tuple(b.name, b.name_space, b.FullName());
    });
  std::vector<std::string> names;
  for (const auto & node : nodes) {
    if (names.empty() || names.back() != node.FullName()) {
      names.push_back(node.FullName());
    }
  }
  return names;
}

// The node named on the command line, made absolute, as soon as it is in the graph; empty after
// "Node not found".
std::string FindNode(Context & context, const Arguments & args)
{
  const std::string name = AbsoluteName(args.Text("node_name"));
  GraphView * graph = context.Graph();
  const bool hidden = name.substr(name.rfind('/') + 1).rfind('_', 0) == 0;
  if (!graph || (hidden && !args.Has("include_hidden_nodes")) ||
    !graph->WaitForNode(name, context.NamedNodeWait(args)))
  {
    std::cerr << "Node not found" << std::endl;
    return "";
  }
  return name;
}

// The node name positional and the options of every param verb.
void NodeArguments(ArgumentParser & parser, bool node_optional = false)
{
  AddDiscoveryArguments(parser);
  parser.Flag({"--include-hidden-nodes"}, "Consider hidden nodes as well")
  .Positional("node_name", "Name of the ROS node", node_optional);
}

// How `param list --param-type` names a type and how `param get` labels its value.
struct TypeText
{
  const char * name;
  const char * label;
};

TypeText TextOf(uint8_t type)
{
  static const std::map<uint8_t, TypeText> texts{
    {ParameterType::PARAMETER_BOOL, {"boolean", "Boolean value is:"}},
    {ParameterType::PARAMETER_INTEGER, {"integer", "Integer value is:"}},
    {ParameterType::PARAMETER_DOUBLE, {"double", "Double value is:"}},
    {ParameterType::PARAMETER_STRING, {"string", "String value is:"}},
    {ParameterType::PARAMETER_BYTE_ARRAY, {"byte array", "Byte values are:"}},
    {ParameterType::PARAMETER_BOOL_ARRAY, {"boolean array", "Boolean values are:"}},
    {ParameterType::PARAMETER_INTEGER_ARRAY, {"integer array", "Integer values are:"}},
    {ParameterType::PARAMETER_DOUBLE_ARRAY, {"double array", "Double values are:"}},
    {ParameterType::PARAMETER_STRING_ARRAY, {"string array", "String values are:"}},
    {ParameterType::PARAMETER_NOT_SET, {"not set", ""}}};
  auto it = texts.find(type);
  return it == texts.end() ? TypeText{"unknown", ""} : it->second;
}

void ListArguments(ArgumentParser & parser)
{
  NodeArguments(parser, true);
  parser.Repeated({"--param-prefixes"}, "PARAM_PREFIXES",
    "Only list parameters with the provided prefixes")
  .Flag({"--param-type"}, "Print parameter types with parameter names")
  .Option({"--filter"}, ValueKind::kString, "FILTER",
    "Filter parameters with regular expression");
}

int List(const Arguments & args, Context & context)
{
  std::vector<std::string> nodes;
  if (args.Has("node_name")) {
    const std::string node = FindNode(context, args);
    if (node.empty()) {
      return 1;
    }
    nodes.push_back(node);
  } else {
    nodes = NodeNames(context, args, args.Has("include_hidden_nodes"));
  }
  // Only the nodes whose parameter services are in the graph are asked, the others are passed
  // over without a word. ros2param/verb/list.py:69-73
  NamesAndTypes services;
  if (GraphView * graph = context.Graph()) {
    if (args.Has("node_name")) {
      // The named node was found; its services may be discovered a moment later.
      graph->WaitFor([&nodes](const GraphView & view) {
          return view.Services().count(nodes.front() + "/list_parameters") != 0;
        }, context.NamedNodeWait(args));
    }
    services = graph->Services();
  }
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&services](const std::string & node) {
      return services.count(node + "/list_parameters") == 0;
    }), nodes.end());
  std::optional<std::regex> filter;
  if (args.Has("filter")) {
    try {
      filter.emplace(args.Text("filter"), std::regex::ECMAScript);
    } catch (const std::regex_error & error) {
      std::cerr << "Invalid filter '" << args.Text("filter") << "': " << error.what() << std::endl;
      return 1;
    }
  }
  for (const auto & node_name : nodes) {
    rcl_interfaces::srv::ListParameters::Request request;
    request.prefixes = args.All("param_prefixes");
    auto response = CallNodeService<rcl_interfaces::srv::ListParameters>(
      context.Node(), node_name, "list_parameters", request, true, kListAnswerWait);
    if (!response) {
      continue;
    }
    auto names = response->result.names;
    std::sort(names.begin(), names.end());
    std::vector<uint8_t> types(names.size(), ParameterType::PARAMETER_NOT_SET);
    if (args.Has("param_type")) {
      rcl_interfaces::srv::DescribeParameters::Request describe;
      describe.names = names;
      auto described = CallNodeService<rcl_interfaces::srv::DescribeParameters>(
        context.Node(), node_name, "describe_parameters", describe);
      for (size_t i = 0; described && i < described->descriptors.size() && i < types.size(); ++i) {
        types[i] = described->descriptors[i].type;
      }
    }
    // A heading only when no node was named: ros2param/verb/list.py:101-102
    if (!args.Has("node_name")) {
      std::cout << node_name << ":\n";
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (filter && !std::regex_search(names[i], *filter, std::regex_constants::match_continuous)) {
        continue;
      }
      std::cout << "  " << names[i];
      if (args.Has("param_type")) {
        std::cout << " (type: " << TextOf(types[i]).name << ")";
      }
      std::cout << "\n";
    }
  }
  std::cout << std::flush;
  return 0;
}

std::string PythonList(const std::vector<std::string> & items)
{
  std::string out;
  for (const auto & item : items) {
    out += (out.empty() ? "" : ", ") + item;
  }
  return "[" + out + "]";
}

// What `param get` prints after its label, as Python prints rclpy's values.
std::string ValueText(const ParameterValue & value)
{
  switch (value.type) {
    case ParameterType::PARAMETER_BOOL: return value.bool_value ? "True" : "False";
    case ParameterType::PARAMETER_INTEGER: return std::to_string(value.integer_value);
    case ParameterType::PARAMETER_DOUBLE: return PythonFloat(value.double_value);
    case ParameterType::PARAMETER_STRING: return value.string_value;
    case ParameterType::PARAMETER_BYTE_ARRAY: {
        std::vector<std::string> items;
        for (uint8_t byte : value.byte_array_value) {
          items.push_back(PythonBytes({byte}));
        }
        return PythonList(items);
      }
    case ParameterType::PARAMETER_BOOL_ARRAY: return PythonStr(ToValue(value.bool_array_value));
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      return PythonStr(ToValue(value.integer_array_value));
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      return PythonStr(ToValue(value.double_array_value));
    case ParameterType::PARAMETER_STRING_ARRAY:
      return PythonStr(ToValue(value.string_array_value));
    default: return "";
  }
}

void GetArguments(ArgumentParser & parser)
{
  NodeArguments(parser);
  parser.Positional("parameter_name", "Name of the parameter")
  .Flag({"--hide-type"}, "Hide the type information");
}

int Get(const Arguments & args, Context & context)
{
  const std::string node_name = FindNode(context, args);
  if (node_name.empty()) {
    return 1;
  }
  rcl_interfaces::srv::GetParameters::Request request;
  request.names = {args.Text("parameter_name")};
  auto response = CallNodeService<rcl_interfaces::srv::GetParameters>(
    context.Node(), node_name, "get_parameters", request);
  if (!response) {
    return 1;
  }
  if (response->values.empty()) {
    std::cerr << "Parameter not set" << std::endl;
    return 1;
  }
  const ParameterValue & value = response->values.front();
  if (value.type == ParameterType::PARAMETER_NOT_SET) {
    std::cout << (args.Has("hide_type") ? "None" : "Parameter not set.") << std::endl;
    return 0;
  }
  const std::string label = TextOf(value.type).label;
  if (label.empty()) {
    std::cerr << "Unknown parameter type '" << static_cast<int>(value.type) << "'" << std::endl;
    return 1;
  }
  std::cout << (args.Has("hide_type") ? "" : label + " ") << ValueText(value) << std::endl;
  return 0;
}

// The integer a YAML 1.1 int scalar (sign and underscores taken off) holds, as PyYAML reads it
// without a limit; nothing when it is beyond 64 bits. Base 60 ("1:30" is 90) counts each part in,
// an overflow being beyond 64 bits too.
std::optional<int64_t> YamlInteger(bool negative, const std::string & body)
{
  uint64_t magnitude = 0;
  try {
    if (body.find(':') != std::string::npos) {
      std::stringstream parts(body);
      std::string part;
      while (std::getline(parts, part, ':')) {
        if (__builtin_mul_overflow(magnitude, uint64_t{60}, &magnitude) ||
          __builtin_add_overflow(magnitude, std::stoull(part), &magnitude))
        {
          return std::nullopt;
        }
      }
    } else if (body.rfind("0b", 0) == 0) {
      magnitude = std::stoull(body.substr(2), nullptr, 2);
    } else if (body.rfind("0x", 0) == 0) {
      magnitude = std::stoull(body.substr(2), nullptr, 16);
    } else if (body.size() > 1 && body[0] == '0') {
      magnitude = std::stoull(body, nullptr, 8);
    } else {
      magnitude = std::stoull(body);
    }
  } catch (const std::out_of_range &) {
    return std::nullopt;
  }
  constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kLargest + (negative ? 1 : 0)) {
    return std::nullopt;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// A plain YAML 1.1 scalar as PyYAML's safe_load reads it, into `value`; false for a string. An
// integer beyond 64 bits is refused as the tool refuses it, which puts PyYAML's number into an
// int64 field: ros2param/api/__init__.py:67-69 (get_parameter_value).
bool ScalarValue(const std::string & text, ParameterValue & value)
{
  std::string digits;
  for (char c : text) {
    if (c != '_') {
      digits.push_back(c);
    }
  }
  switch (ResolvePlainScalar(text)) {
    case YamlKind::kBool: {
        static const std::regex truthy("^(yes|Yes|YES|true|True|TRUE|on|On|ON)$");
        value.type = ParameterType::PARAMETER_BOOL;
        value.bool_value = std::regex_match(text, truthy);
        return true;
      }
    case YamlKind::kInt: {
        const bool negative = !digits.empty() && digits[0] == '-';
        const std::string body = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ?
          digits.substr(1) : digits;
        const std::optional<int64_t> number = YamlInteger(negative, body);
        if (!number) {
          throw std::out_of_range(
                  "The 'integer_value' field must be an integer in [-9223372036854775808, "
                  "9223372036854775807]");
        }
        value.type = ParameterType::PARAMETER_INTEGER;
        value.integer_value = *number;
        return true;
      }
    case YamlKind::kFloat: {
        value.type = ParameterType::PARAMETER_DOUBLE;
        std::string lower = digits;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.find(".inf") != std::string::npos) {
          value.double_value = lower[0] == '-' ? -INFINITY : INFINITY;
        } else if (lower.find(".nan") != std::string::npos) {
          value.double_value = NAN;
        } else if (lower.find(':') != std::string::npos) {
          // Base 60, each part a float, added from the last part up with a growing base, so the
          // rounding is PyYAML's: lib/yaml/constructor.py:282-290 (construct_yaml_float).
          const bool negative = lower[0] == '-';
          std::stringstream parts(lower[0] == '-' || lower[0] == '+' ? lower.substr(1) : lower);
          std::vector<double> part_values;
          for (std::string part; std::getline(parts, part, ':'); ) {
            part_values.push_back(std::strtod(part.c_str(), nullptr));
          }
          double sum = 0.0;
          double base = 1.0;
          for (auto part = part_values.rbegin(); part != part_values.rend(); ++part) {
            sum += *part * base;
            base *= 60;
          }
          value.double_value = negative ? -sum : sum;
        } else {
          value.double_value = std::strtod(digits.c_str(), nullptr);
        }
        return true;
      }
    default:
      return false;
  }
}

// Makes `value` the array of `items` when every element is of `element_type`.
template<typename T>
bool TakeArrayOf(
  const std::vector<ParameterValue> & items, uint8_t element_type, T ParameterValue::* element,
  uint8_t array_type, std::vector<T> ParameterValue::* array, ParameterValue & value)
{
  if (!std::all_of(items.begin(), items.end(),
    [element_type](const ParameterValue & item) {return item.type == element_type;}))
  {
    return false;
  }
  value.type = array_type;
  for (const auto & item : items) {
    (value.*array).push_back(item.*element);
  }
  return true;
}

// What `param set` makes of its value text: the type PyYAML's reading gives it.
ParameterValue ParameterFromText(const std::string & text)
{
  ParameterValue value;
  value.type = ParameterType::PARAMETER_STRING;
  value.string_value = text;
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception &) {
    return value;
  }
  if (node.IsScalar()) {
    if (node.Tag() == "?") {  // plain, not quoted
      ScalarValue(node.Scalar(), value);
    } else {
      value.string_value = node.Scalar();
    }
    return value;
  }
  if (!node.IsSequence()) {
    return value;
  }
  std::vector<ParameterValue> items;
  bool beyond_64_bits = false;
  for (const auto & item : node) {
    ParameterValue element;
    element.type = ParameterType::PARAMETER_STRING;
    if (!item.IsScalar()) {
      return value;
    }
    element.string_value = item.Scalar();
    if (item.Tag() == "?" && ResolvePlainScalar(item.Scalar()) == YamlKind::kNull) {
      // None or a date: not a str, so the list is no string array (ros2param/api/__init__.py:83
      // `all((isinstance(v, str) for v in yaml_value))`, else text at :86-88).
      element.type = ParameterType::PARAMETER_NOT_SET;
    } else if (item.Tag() == "?") {
      try {
        ScalarValue(item.Scalar(), element);
      } catch (const std::out_of_range &) {
        element.type = ParameterType::PARAMETER_INTEGER;
        beyond_64_bits = true;
      }
    }
    items.push_back(element);
  }
  // A Python bool is an int, so booleans among integers make an integer array:
  // ros2param/api/__init__.py:77 `all((isinstance(v, int) for v in yaml_value))`.
  const bool all_integers = std::all_of(items.begin(), items.end(),
      [](const ParameterValue & item) {
        return item.type == ParameterType::PARAMETER_INTEGER ||
        item.type == ParameterType::PARAMETER_BOOL;
      });
  // Only a list of integers goes into the int64 array; a mixed one stays text.
  if (beyond_64_bits && all_integers) {
    throw std::out_of_range(
            "The 'integer_array_value' field must be a set or sequence and each value of type "
            "'int' and each integer in [-9223372036854775808, 9223372036854775807]");
  }
  // As Humble guesses: the first kind every element has (an empty list counts as booleans).
  if (TakeArrayOf(items, ParameterType::PARAMETER_BOOL, &ParameterValue::bool_value,
    ParameterType::PARAMETER_BOOL_ARRAY, &ParameterValue::bool_array_value, value))
  {
    return value;
  }
  for (auto & item : items) {
    if (all_integers && item.type == ParameterType::PARAMETER_BOOL) {
      item.type = ParameterType::PARAMETER_INTEGER;
      item.integer_value = item.bool_value ? 1 : 0;
    }
  }
  TakeArrayOf(items, ParameterType::PARAMETER_INTEGER, &ParameterValue::integer_value,
    ParameterType::PARAMETER_INTEGER_ARRAY, &ParameterValue::integer_array_value, value) ||
  TakeArrayOf(items, ParameterType::PARAMETER_DOUBLE, &ParameterValue::double_value,
    ParameterType::PARAMETER_DOUBLE_ARRAY, &ParameterValue::double_array_value, value) ||
  TakeArrayOf(items, ParameterType::PARAMETER_STRING, &ParameterValue::string_value,
    ParameterType::PARAMETER_STRING_ARRAY, &ParameterValue::string_array_value, value);
  return value;
}

void SetArguments(ArgumentParser & parser)
{
  NodeArguments(parser);
  parser.Positional("parameter_name", "Name of the parameter")
  .Positional("value", "Value of the parameter");
}

int Set(const Arguments & args, Context & context)
{
  const std::string node_name = FindNode(context, args);
  if (node_name.empty()) {
    return 1;
  }
  rcl_interfaces::srv::SetParameters::Request request;
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = args.Text("parameter_name");
  parameter.value = ParameterFromText(args.Text("value"));
  request.parameters.push_back(parameter);
  auto response = CallNodeService<rcl_interfaces::srv::SetParameters>(
    context.Node(), node_name, "set_parameters", request);
  if (!response) {
    return 1;
  }
  if (response->results.size() != 1) {
    std::cerr << "Set parameter failed: expected one result, got " << response->results.size() <<
      std::endl;
    return 1;
  }
  const auto & result = response->results.front();
  std::string line = result.successful ? "Set parameter successful" : "Set parameter failed";
  if (!result.reason.empty()) {
    line += ": " + result.reason;
  }
  (result.successful ? std::cout : std::cerr) << line << std::endl;
  return 0;
}

// A parameter value as the YAML of `param dump` holds it.
Value DumpValue(const ParameterValue & value)
{
  switch (value.type) {
    case ParameterType::PARAMETER_BOOL: return ToValue(value.bool_value);
    case ParameterType::PARAMETER_INTEGER: return ToValue(value.integer_value);
    case ParameterType::PARAMETER_DOUBLE: return ToValue(value.double_value);
    case ParameterType::PARAMETER_STRING: return ToValue(value.string_value);
    case ParameterType::PARAMETER_BYTE_ARRAY: return ToValue(value.byte_array_value);
    case ParameterType::PARAMETER_BOOL_ARRAY: return ToValue(value.bool_array_value);
    case ParameterType::PARAMETER_INTEGER_ARRAY: return ToValue(value.integer_array_value);
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return ToValue(value.double_array_value);
    case ParameterType::PARAMETER_STRING_ARRAY: return ToValue(value.string_array_value);
    default: {
        Value null;
        null.kind = Value::Kind::kNull;
        return null;
      }
  }
}

// "a.b.c" goes below "a" and "b", as the YAML parameter files nest names; keys sorted.
void Insert(Value & map, const std::string & name, Value value)
{
  const auto dot = name.find('.');
  const std::string key = name.substr(0, dot);
  auto it = std::find_if(map.fields.begin(), map.fields.end(),
      [&key](const auto & field) {return field.first == key;});
  if (it == map.fields.end()) {
    Value child;
    child.kind = Value::Kind::kMessage;
    it = map.fields.insert(
      std::upper_bound(map.fields.begin(), map.fields.end(), key,
      [](const std::string & wanted, const auto & field) {return wanted < field.first;}),
      {key, child});
  }
  if (dot == std::string::npos) {
    it->second = std::move(value);
  } else {
    Insert(it->second, name.substr(dot + 1), std::move(value));
  }
}

void DumpArguments(ArgumentParser & parser)
{
  NodeArguments(parser);
  parser.Option({"--output-dir"}, ValueKind::kString, "OUTPUT_DIR",
    "DEPRECATED: The absolute path where to save the generated file")
  .Flag({"--print"}, "DEPRECATED: Does nothing.");
}

int Dump(const Arguments & args, Context & context)
{
  const std::string node_name = FindNode(context, args);
  if (node_name.empty()) {
    return 1;
  }
  auto listed = CallNodeService<rcl_interfaces::srv::ListParameters>(
    context.Node(), node_name, "list_parameters", {});
  if (!listed) {
    return 1;
  }
  auto names = listed->result.names;
  std::sort(names.begin(), names.end());
  rcl_interfaces::srv::GetParameters::Request request;
  request.names = names;
  auto values = CallNodeService<rcl_interfaces::srv::GetParameters>(
    context.Node(), node_name, "get_parameters", request);
  if (!values) {
    return 1;
  }
  Value parameters;
  parameters.kind = Value::Kind::kMessage;
  for (size_t i = 0; i < names.size() && i < values->values.size(); ++i) {
    Insert(parameters, names[i], DumpValue(values->values[i]));
  }
  Value document;
  document.kind = Value::Kind::kMessage;
  Value node_entry;
  node_entry.kind = Value::Kind::kMessage;
  node_entry.fields.emplace_back("ros__parameters", parameters);
  document.fields.emplace_back(node_name, node_entry);
  const std::string text = ToYaml(document);
  if (args.Has("print")) {
    std::cerr << "WARNING: '--print' is deprecated; this utility prints to stdout by default" <<
      std::endl;
  }
  if (!args.Has("output_dir")) {
    std::cout << text << std::endl;
    return 0;
  }
  std::cerr << "WARNING: '--output-dir' is deprecated; use redirection to save to a file" <<
    std::endl;
  std::string file_name = node_name.substr(1);
  std::replace(file_name.begin(), file_name.end(), '/', '_');
  const std::string path = args.Text("output_dir") + "/" + file_name + ".yaml";
  std::ofstream out(path);
  out << text;
  if (!out) {
    std::cerr << "Cannot write " << path << std::endl;
    return 1;
  }
  std::cout << "Saving to:  " << path << std::endl;
  return 0;
}

}  // namespace

std::vector<Verb> ParamVerbs()
{
  return {
    {"param", "dump", "Show all of the parameters of a node in a YAML file format",
      DumpArguments, Dump},
    {"param", "get", "Get parameter", GetArguments, Get},
    {"param", "list", "Output a list of available parameters", ListArguments, List},
    {"param", "set", "Set parameter", SetArguments, Set},
  };
}

}  // namespace ros2_cli
