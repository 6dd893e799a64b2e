// Parameters: ROS 2 typing rules, exceptions, and overrides from options, -p and YAML files.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"

using ros2_test::RosTest;
using rclcpp::Parameter;
using rclcpp::ParameterValue;
using Descriptor = rcl_interfaces::msg::ParameterDescriptor;

namespace
{

enum class Throws
{
  kNothing, kAlreadyDeclared, kNotDeclared, kUninitialized, kInvalidType, kInvalidValue,
  kTypeException, kUninitializedStatic, kInvalidArgument
};

Throws Classify(const std::function<void()> & action)
{
  try {
    action();
  } catch (const rclcpp::exceptions::ParameterAlreadyDeclaredException &) {
    return Throws::kAlreadyDeclared;
  } catch (const rclcpp::exceptions::ParameterNotDeclaredException &) {
    return Throws::kNotDeclared;
  } catch (const rclcpp::exceptions::ParameterUninitializedException &) {
    return Throws::kUninitialized;
  } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
    return Throws::kInvalidType;
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    return Throws::kInvalidValue;
  } catch (const rclcpp::ParameterTypeException &) {
    return Throws::kTypeException;
  } catch (const rclcpp::exceptions::UninitializedStaticallyTypedParameterException &) {
    return Throws::kUninitializedStatic;
  } catch (const std::invalid_argument &) {
    return Throws::kInvalidArgument;
  }
  return Throws::kNothing;
}

Descriptor IntRange(int64_t from, int64_t to)
{
  Descriptor descriptor;
  rcl_interfaces::msg::IntegerRange range;
  range.from_value = from;
  range.to_value = to;
  range.step = 1;
  descriptor.integer_range.push_back(range);
  return descriptor;
}

struct ParameterCase
{
  const char * name;
  std::vector<Parameter> overrides;
  std::function<void(rclcpp::Node &)> action;
  Throws expected;
};

class ParameterRulesTest : public RosTest, public ::testing::WithParamInterface<ParameterCase> {};

const ParameterCase kParameterCases[] = {
  {"default_value", {}, [](rclcpp::Node & n) {
      EXPECT_DOUBLE_EQ(n.declare_parameter("speed", 1.5), 1.5);
      EXPECT_DOUBLE_EQ(n.get_parameter("speed").as_double(), 1.5);
    }, Throws::kNothing},
  {"override_wins", {Parameter("speed", 2.5)}, [](rclcpp::Node & n) {
      EXPECT_DOUBLE_EQ(n.declare_parameter("speed", 1.5), 2.5);
    }, Throws::kNothing},
  {"ignore_override", {Parameter("speed", 2.5)}, [](rclcpp::Node & n) {
      EXPECT_DOUBLE_EQ(n.declare_parameter("speed", 1.5, Descriptor(), true), 1.5);
    }, Throws::kNothing},
  {"typing", {}, [](rclcpp::Node & n) {
      EXPECT_EQ(n.declare_parameter("i", 5), 5);
      n.declare_parameter("f", 1.0f);
      n.declare_parameter("s", "text");
      n.declare_parameter("ia", ParameterValue(std::vector<int>{1, 2}));
      n.declare_parameter("ba", std::vector<bool>{true});
      EXPECT_EQ(n.get_parameter("i").get_type(), rclcpp::PARAMETER_INTEGER);
      EXPECT_EQ(n.get_parameter("f").get_type(), rclcpp::PARAMETER_DOUBLE);
      EXPECT_EQ(n.get_parameter("s").get_type(), rclcpp::PARAMETER_STRING);
      EXPECT_EQ(n.get_parameter("ia").get_type(), rclcpp::PARAMETER_INTEGER_ARRAY);
      EXPECT_EQ(n.get_parameter("ba").get_type(), rclcpp::PARAMETER_BOOL_ARRAY);
      EXPECT_EQ(n.get_parameter("ia").value_to_string(), "[1, 2]");
      EXPECT_EQ(n.get_parameter("ia").get_type_name(), "integer_array");
    }, Throws::kNothing},
  {"declare_twice", {}, [](rclcpp::Node & n) {
      n.declare_parameter("x", 1);
      n.declare_parameter("x", 1);
    }, Throws::kAlreadyDeclared},
  {"get_undeclared", {}, [](rclcpp::Node & n) {n.get_parameter("missing");},
    Throws::kNotDeclared},
  {"set_undeclared", {}, [](rclcpp::Node & n) {n.set_parameter(Parameter("missing", 1));},
    Throws::kNotDeclared},
  {"declared_by_type_is_uninitialized", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", rclcpp::PARAMETER_INTEGER);
      EXPECT_TRUE(n.has_parameter("n"));
      n.get_parameter("n");
    }, Throws::kUninitialized},
  {"declared_by_type_takes_override", {Parameter("n", 3)}, [](rclcpp::Node & n) {
      n.declare_parameter("n", rclcpp::PARAMETER_INTEGER);
      EXPECT_EQ(n.get_parameter("n").as_int(), 3);
    }, Throws::kNothing},
  {"template_type_form_unset", {}, [](rclcpp::Node & n) {n.declare_parameter<int64_t>("n");},
    Throws::kUninitializedStatic},
  {"type_not_set", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", rclcpp::PARAMETER_NOT_SET);
    }, Throws::kInvalidArgument},
  {"static_without_value", {}, [](rclcpp::Node & n) {n.declare_parameter("n", ParameterValue());},
    Throws::kInvalidType},
  {"override_of_wrong_type", {Parameter("n", "three")}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
    }, Throws::kInvalidType},
  {"set_wrong_type_refused", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
      auto result = n.set_parameter(Parameter("n", "x"));
      EXPECT_FALSE(result.successful);
      EXPECT_EQ(result.reason.rfind("Wrong parameter type", 0), 0u) << result.reason;
      EXPECT_EQ(n.get_parameter("n").as_int(), 1);
    }, Throws::kNothing},
  {"dynamic_typing_allows_change", {}, [](rclcpp::Node & n) {
      Descriptor descriptor;
      descriptor.dynamic_typing = true;
      n.declare_parameter("d", 1, descriptor);
      EXPECT_TRUE(n.set_parameter(Parameter("d", "now text")).successful);
      EXPECT_EQ(n.get_parameter("d").as_string(), "now text");
      n.undeclare_parameter("d");
      EXPECT_FALSE(n.has_parameter("d"));
    }, Throws::kNothing},
  {"undeclare_static", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
      n.undeclare_parameter("n");
    }, Throws::kInvalidType},
  {"override_out_of_range", {Parameter("r", 11)}, [](rclcpp::Node & n) {
      n.declare_parameter("r", 5, IntRange(0, 10));
    }, Throws::kInvalidValue},
  {"set_out_of_range_refused", {}, [](rclcpp::Node & n) {
      n.declare_parameter("r", 5, IntRange(0, 10));
      EXPECT_FALSE(n.set_parameter(Parameter("r", -1)).successful);
      EXPECT_TRUE(n.set_parameter(Parameter("r", 10)).successful);
    }, Throws::kNothing},
  {"read_only_refused", {}, [](rclcpp::Node & n) {
      Descriptor descriptor;
      descriptor.read_only = true;
      n.declare_parameter("ro", 1, descriptor);
      EXPECT_FALSE(n.set_parameter(Parameter("ro", 2)).successful);
    }, Throws::kNothing},
  {"as_wrong_type", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
      n.get_parameter("n").as_double();
    }, Throws::kTypeException},
  {"get_value_wrong_type", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
      n.get_parameter("n").get_value<std::string>();
    }, Throws::kInvalidType},
  {"typed_get_and_or", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 7);
      int value = 0;
      EXPECT_TRUE(n.get_parameter("n", value));
      EXPECT_EQ(value, 7);
      EXPECT_FALSE(n.get_parameter("missing", value));
      EXPECT_EQ(n.get_parameter_or("missing", std::string("alt")), "alt");
    }, Throws::kNothing},
  {"set_callback_refuses", {}, [](rclcpp::Node & n) {
      n.declare_parameter("n", 1);
      auto handle = n.add_on_set_parameters_callback(
        [](const std::vector<Parameter> &) {
          rcl_interfaces::msg::SetParametersResult result;
          result.successful = false;
          result.reason = "nope";
          return result;
        });
      auto result = n.set_parameter(Parameter("n", 2));
      EXPECT_FALSE(result.successful);
      EXPECT_EQ(result.reason, "nope");
      n.remove_on_set_parameters_callback(handle.get());
      EXPECT_TRUE(n.set_parameter(Parameter("n", 2)).successful);
    }, Throws::kNothing},
  {"use_sim_time_declared", {}, [](rclcpp::Node & n) {
      EXPECT_FALSE(n.get_parameter("use_sim_time").as_bool());
    }, Throws::kNothing},
};

}  // namespace

TEST_P(ParameterRulesTest, Behaves)
{
  auto node = std::make_shared<rclcpp::Node>(
    "params", rclcpp::NodeOptions().parameter_overrides(GetParam().overrides));
  EXPECT_EQ(Classify([&]() {GetParam().action(*node);}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
  Rules, ParameterRulesTest, ::testing::ValuesIn(kParameterCases),
  [](const ::testing::TestParamInfo<ParameterCase> & info) {return info.param.name;});

namespace
{

// Initialises the default context from a command line that names a parameter file written to a
// directory of its own.
class CommandLineParametersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::shutdown();
    char pattern[] = "/tmp/ros2_params_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }

  void TearDown() override
  {
    rclcpp::shutdown();
    unlink(file_.c_str());
    rmdir(directory_.c_str());
  }

  std::string WriteFile(const std::string & content)
  {
    file_ = directory_ + "/params.yaml";
    std::ofstream(file_) << content;
    return file_;
  }

  void Init(std::vector<std::string> args)
  {
    std::vector<const char *> argv{"program"};
    for (const auto & arg : args) {
      argv.push_back(arg.c_str());
    }
    rclcpp::init(
      static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
      rclcpp::SignalHandlerOptions::None);
  }

  std::string directory_;
  std::string file_;
};

const char kParamsYaml[] = R"(
/**:
  ros__parameters:
    common: 1
    shared: from_wildcard
node_a:
  ros__parameters:
    shared: from_node_a
    int_value: 42
    hex_value: 0x10
    double_value: 4.2
    bool_value: true
    yes_value: yes
    string_value: hello
    quoted_number: "42"
    int_array: [1, 2, 3]
    double_array: [1.5, 2.5]
    string_array: [a, b]
    bool_array: [true, false]
    nested:
      inner: 7
/ns/node_b:
  ros__parameters:
    shared: from_ns_node_b
/ns:
  node_c:
    ros__parameters:
      shared: nested_form
/*/node_d:
  ros__parameters:
    shared: one_level_wildcard
)";

struct OverrideCase
{
  const char * node;
  const char * ns;
  const char * parameter;
  ParameterValue expected;
};

}  // namespace

TEST_F(CommandLineParametersTest, YamlFileTypesAndNodeMatching)
{
  Init({"--ros-args", "--params-file", WriteFile(kParamsYaml)});
  const OverrideCase cases[] = {
    {"node_a", "", "common", ParameterValue(1)},
    {"node_a", "", "shared", ParameterValue("from_node_a")},
    {"node_a", "", "int_value", ParameterValue(42)},
    {"node_a", "", "hex_value", ParameterValue(16)},
    {"node_a", "", "double_value", ParameterValue(4.2)},
    {"node_a", "", "bool_value", ParameterValue(true)},
    {"node_a", "", "yes_value", ParameterValue(true)},
    {"node_a", "", "string_value", ParameterValue("hello")},
    {"node_a", "", "quoted_number", ParameterValue("42")},
    {"node_a", "", "int_array", ParameterValue(std::vector<int64_t>{1, 2, 3})},
    {"node_a", "", "double_array", ParameterValue(std::vector<double>{1.5, 2.5})},
    {"node_a", "", "string_array", ParameterValue(std::vector<std::string>{"a", "b"})},
    {"node_a", "", "bool_array", ParameterValue(std::vector<bool>{true, false})},
    {"node_a", "", "nested.inner", ParameterValue(7)},
    {"node_b", "ns", "shared", ParameterValue("from_ns_node_b")},
    {"node_b", "", "shared", ParameterValue("from_wildcard")},
    {"node_c", "ns", "shared", ParameterValue("nested_form")},
    {"node_d", "any", "shared", ParameterValue("one_level_wildcard")},
    {"node_d", "", "shared", ParameterValue("from_wildcard")},
  };
  for (const auto & c : cases) {
    rclcpp::Node node(c.node, c.ns);
    const auto & overrides = node.get_node_parameters_interface()->get_parameter_overrides();
    auto it = overrides.find(c.parameter);
    ASSERT_NE(it, overrides.end()) << c.ns << "/" << c.node << " " << c.parameter;
    EXPECT_EQ(it->second, c.expected) << c.ns << "/" << c.node << " " << c.parameter << " = " <<
      rclcpp::to_string(it->second);
  }
}

// Later command-line rules win; node options win over the command line.
TEST_F(CommandLineParametersTest, Precedence)
{
  Init(
  {"--ros-args", "--params-file", WriteFile(kParamsYaml), "-p", "shared:=from_cli", "-p",
    "cli_array:=[1.0, 2.0]", "--", "not_a_ros_arg"});
  rclcpp::Node from_cli("node_a");
  EXPECT_EQ(from_cli.declare_parameter("shared", "default"), "from_cli");
  EXPECT_EQ(from_cli.declare_parameter("cli_array", std::vector<double>{}).size(), 2u);
  rclcpp::Node from_options(
    "node_a", rclcpp::NodeOptions().parameter_overrides({Parameter("shared", "from_options")}));
  EXPECT_EQ(from_options.declare_parameter("shared", "default"), "from_options");
  rclcpp::Node local_args(
    "node_a", rclcpp::NodeOptions().arguments({"--ros-args", "-p", "shared:=local"}));
  EXPECT_EQ(local_args.declare_parameter("shared", "default"), "local");
  rclcpp::Node without_global(
    "node_a", rclcpp::NodeOptions().use_global_arguments(false));
  EXPECT_EQ(without_global.declare_parameter("shared", "default"), "default");
}

TEST_F(CommandLineParametersTest, BadArgumentsFailInit)
{
  EXPECT_THROW(
    Init({"--ros-args", "--params-file", directory_ + "/missing.yaml"}),
    rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_THROW(
    Init({"--ros-args", "--params-file", WriteFile("node:\n  ros__parameters:\n    x: [1, a]\n")}),
    rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_THROW(Init({"--ros-args", "-p", "no_separator"}), rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_THROW(Init({"--ros-args", "--bogus"}), rclcpp::exceptions::UnknownROSArgsError);
  EXPECT_FALSE(rclcpp::ok());
  Init({"plain", "arguments"});
  EXPECT_TRUE(rclcpp::ok());
}

// Malformed parameter files: each is refused as invalid ROS arguments naming the file.
class MalformedParameterFile
  : public CommandLineParametersTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(MalformedParameterFile, IsAnInvalidArgumentNamingTheFile)
{
  const std::string path = WriteFile(GetParam());
  try {
    Init({"--ros-args", "--params-file", path});
    FAIL() << "accepted";
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & e) {
    EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(rclcpp::ok());
}

INSTANTIATE_TEST_SUITE_P(
  Table, MalformedParameterFile,
  ::testing::Values(
    "node:\n  ros__parameters:\n    [a, b]: 1\n",         // sequence as parameter name
    "node:\n  ros__parameters:\n    {a: 1}: 1\n",         // map as parameter name
    "? [node]\n: ros__parameters:\n    x: 1\n",           // sequence as node name
    "{a: b}:\n  ros__parameters:\n    x: 1\n",            // map as node name
    "node:\n  ros__parameters:\n    ~: 1\n",              // null as parameter name
    "node:\n  ros__parameters:\n    x: {a: [1, {b: 2}]}\n",  // map inside a sequence
    "node:\n  ros__parameters:\n    x: *missing\n",       // unknown alias
    "node:\n  ros__parameters: [1, 2]\n",                  // parameters not a map
    "node: [\n"));                                          // not YAML

TEST_F(CommandLineParametersTest, AutomaticallyDeclaredOverrides)
{
  Init({"--ros-args", "-p", "auto_value:=3"});
  rclcpp::Node node(
    "auto", rclcpp::NodeOptions().automatically_declare_parameters_from_overrides(true));
  EXPECT_EQ(node.get_parameter("auto_value").as_int(), 3);
}

// "-p node:name:=value" assigns the parameter to that node only, as a remapping rule
// "node:from:=to" applies to that node only; the other nodes of the process keep their values.
TEST_F(CommandLineParametersTest, AssignmentPrefixedWithANodeNameTargetsThatNode)
{
  Init({"--ros-args", "-p", "node_a:speed:=0.3", "-p", "node_b:mode:=manual"});
  rclcpp::Node node_a("node_a");
  rclcpp::Node node_b("node_b");
  EXPECT_DOUBLE_EQ(0.3, node_a.declare_parameter("speed", 1.0));
  EXPECT_EQ("auto", node_a.declare_parameter("mode", "auto"));
  EXPECT_DOUBLE_EQ(1.0, node_b.declare_parameter("speed", 1.0));
  EXPECT_EQ("manual", node_b.declare_parameter("mode", "auto"));
  for (auto * node : {&node_a, &node_b}) {
    for (const auto & entry : node->get_node_parameters_interface()->get_parameter_overrides()) {
      EXPECT_EQ(std::string::npos, entry.first.find(':')) << entry.first;
    }
  }
}

// A rule whose node prefix is no node name is refused as invalid ROS arguments, as
// a remapping rule with such a node prefix is: a mistyped rule never goes by silently.
class MalformedParameterRule
  : public CommandLineParametersTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(MalformedParameterRule, IsAnInvalidArgument)
{
  EXPECT_THROW(Init({"--ros-args", "-p", GetParam()}), rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_FALSE(rclcpp::ok());
  // A node's own arguments are held to the same rule.
  rclcpp::shutdown();
  Init({});
  EXPECT_THROW(
    rclcpp::Node("node", rclcpp::NodeOptions().arguments({"--ros-args", "-p", GetParam()})),
    rclcpp::exceptions::RCLInvalidROSArgsError);
}

INSTANTIATE_TEST_SUITE_P(
  Table, MalformedParameterRule,
  ::testing::Values(
    ":x:=1",          // empty node
    "node::=1",       // empty parameter name
    "node:a:b:=1",    // two node prefixes
    "node:",          // no assignment
    "bad node:x:=1",  // a node prefix with a space
    "no-de:x:=1",     // a node prefix with a hyphen
    "/ns/node:x:=1"));  // a namespace in the node prefix, refused in a remapping rule as well

// "-p node:name:=value" reaches the node by the name it ends up with, from either the process's
// or the node's own arguments, and values keep every ':' and ':=' after the first ':='.
TEST_F(CommandLineParametersTest, NodeTargetedAssignmentFollowsTheNodesFinalName)
{
  struct Case
  {
    std::vector<std::string> global;
    std::vector<std::string> local;
    bool use_global;
    std::string fqn;
    std::map<std::string, ParameterValue> expected;
  };
  const Case cases[] = {
    {{"-r", "__node:=renamed", "-p", "renamed:x:=1", "-p", "node:y:=2"}, {}, true, "/renamed",
      {{"x", ParameterValue(1)}}},
    {{"-r", "node:__node:=renamed", "-p", "renamed:x:=1", "-p", "node:y:=2"}, {}, true,
      "/renamed", {{"x", ParameterValue(1)}}},
    {{"-p", "renamed:x:=1"}, {"--ros-args", "-r", "__node:=renamed", "-p", "renamed:w:=3"}, true,
      "/renamed", {{"x", ParameterValue(1)}, {"w", ParameterValue(3)}}},
    {{"-p", "node:x:=1"}, {"--ros-args", "-p", "node:y:=2", "-p", "other:z:=3"}, false, "/node",
      {{"y", ParameterValue(2)}}},
    {{"-p", "node:addr:=tcp://127.0.0.1:1883", "-p", "node:rule:=a:=b", "-p",
        "other:addr:=x"}, {}, true, "/node",
      {{"addr", ParameterValue("tcp://127.0.0.1:1883")}, {"rule", ParameterValue("a:=b")}}},
  };
  for (const auto & c : cases) {
    std::vector<std::string> args{"--ros-args"};
    args.insert(args.end(), c.global.begin(), c.global.end());
    Init(args);
    rclcpp::Node node(
      "node", rclcpp::NodeOptions().arguments(c.local).use_global_arguments(c.use_global));
    EXPECT_EQ(c.fqn, node.get_fully_qualified_name());
    const auto & overrides = node.get_node_parameters_interface()->get_parameter_overrides();
    EXPECT_EQ(c.expected, overrides) << c.fqn << " " << c.global.back();
    rclcpp::shutdown();
  }
}
