#ifndef ROS2_CLI__COMMAND_HPP_
#define ROS2_CLI__COMMAND_HPP_

// The commands of the tool ("topic echo", "param get", ...), each a function of its arguments
// and of what the tool holds for them: a node of its own, spun in the background, and its view of
// the DDS graph, both made on first use.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "./argument_parser.hpp"
#include "./graph_view.hpp"
#include "rclcpp/rclcpp.hpp"

namespace ros2_cli
{

class Context
{
public:
  Context() = default;
  ~Context();
  Context(const Context &) = delete;
  Context & operator=(const Context &) = delete;

  // The tool's node ("_ros2cli_<pid>", hidden as Humble's is), spun until the command ends.
  rclcpp::Node & Node();
  // Names the node, before it is made.
  void SetNodeName(const std::string & name) {node_name_ = name;}
  // Throws std::runtime_error when the DDS domain cannot be joined.
  GraphView * Graph();

  // How long discovery is given: `--spin-time`, else the tool's default.
  std::chrono::steady_clock::duration SpinTime(const Arguments & args) const;
  // How long a node named on the command line is waited for: `--spin-time`, else longer than
  // the default, since the wait ends as soon as the node shows.
  std::chrono::steady_clock::duration NamedNodeWait(const Arguments & args) const;

private:
  std::string node_name_;
  rclcpp::Node::SharedPtr node_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread spin_thread_;
  std::unique_ptr<GraphView> graph_;
  bool graph_tried_ = false;
};

struct Verb
{
  std::string command;      // "topic"
  std::string name;         // "echo"
  std::string description;  // one line, as `ros2 topic -h` lists it
  // Declares the verb's positionals and options.
  std::function<void(ArgumentParser & parser)> arguments;
  // Runs it with the arguments read; returns the exit status.
  std::function<int(const Arguments & args, Context & context)> run;
};

// Reads the arguments of a verb and runs it; the exit status.
int RunVerb(const Verb & verb, const std::vector<std::string> & words, Context & context);

// The verbs of each command, in the order `ros2 <command> -h` lists them.
std::vector<Verb> TopicVerbs();
std::vector<Verb> ServiceVerbs();
std::vector<Verb> NodeVerbs();
std::vector<Verb> ParamVerbs();
std::vector<Verb> ActionVerbs();
std::vector<Verb> InterfaceVerbs();

// "--spin-time", "-s/--use-sim-time" and "--no-daemon", which every graph query takes.
void AddDiscoveryArguments(ArgumentParser & parser);
// The QoS options of `topic echo` and `topic pub`.
void AddQosArguments(
  ArgumentParser & parser, const std::string & verb, const std::string & default_profile);
// `base` with the profile and the policies the options name.
rclcpp::QoS QosFromArguments(const Arguments & args, const rclcpp::QoS & base);
// Whether any QoS option was given.
bool HasQosArguments(const Arguments & args);

// "/a [pkg/msg/A]" lines, as the list verbs print them; or only their number.
void PrintNamesAndTypes(const NamesAndTypes & entries, bool show_types, bool count_only);
// "a, b", as Humble joins several types of one name.
std::string JoinTypes(const std::vector<std::string> & types);

// Waits while the context lives (Ctrl-C ends it); false when it was interrupted.
bool SleepWhileOk(std::chrono::steady_clock::duration duration);

// "/x" stays, "x" becomes "/x".
std::string AbsoluteName(const std::string & name);

// The YAML text of a command-line value ("{data: hi}"); an error line and false when it is no
// mapping.
bool ParseYamlArgument(const std::string & text, YAML::Node & values);

}  // namespace ros2_cli

#endif  // ROS2_CLI__COMMAND_HPP_
