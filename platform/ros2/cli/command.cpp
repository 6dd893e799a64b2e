#include "./command.hpp"

#include <unistd.h>

#include <iostream>
#include <map>
#include <utility>

#include "rclcpp/detail/deadline.hpp"

namespace ros2_cli
{
namespace
{

using namespace std::chrono_literals;

// Discovery time of every graph query without `--spin-time`. Humble's tool without its daemon
// waits 0.5 s; this tool has no daemon remembering the graph, and a loaded machine needs more.
constexpr auto kDefaultSpinTime = 2s;
// A peer announces itself to a participant outside its first numbers only every few seconds
// (Fast DDS's default period is 3 s), so a named node is given more than one period.
constexpr auto kNamedNodeWait = 8s;

const std::vector<std::string> kProfiles{
  "unknown", "system_default", "sensor_data", "services_default", "parameters",
  "parameter_events", "action_status_default"};
const std::vector<std::string> kHistories{"system_default", "keep_last", "keep_all", "unknown"};
const std::vector<std::string> kReliabilities{
  "system_default", "reliable", "best_effort", "unknown"};
const std::vector<std::string> kDurabilities{
  "system_default", "transient_local", "volatile", "unknown"};

rmw_qos_profile_t Profile(const std::string & name)
{
  rmw_qos_profile_t profile = rmw_qos_profile_default;
  if (name == "system_default") {
    profile = rmw_qos_profile_system_default;
  } else if (name == "sensor_data") {
    profile = rmw_qos_profile_sensor_data;
  } else if (name == "services_default") {
    profile = rmw_qos_profile_services_default;
  } else if (name == "parameters") {
    profile = rmw_qos_profile_parameters;
  } else if (name == "parameter_events") {
    profile = rmw_qos_profile_parameter_events;
  } else if (name == "action_status_default") {
    profile.depth = 1;
    profile.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  } else if (name == "unknown") {
    profile.history = RMW_QOS_POLICY_HISTORY_UNKNOWN;
    profile.depth = 0;
    profile.reliability = RMW_QOS_POLICY_RELIABILITY_UNKNOWN;
    profile.durability = RMW_QOS_POLICY_DURABILITY_UNKNOWN;
    profile.liveliness = RMW_QOS_POLICY_LIVELINESS_UNKNOWN;
  }
  return profile;
}

template<typename Policy>
Policy PolicyOf(
  const std::string & key, const std::map<std::string, Policy> & policies, Policy fallback)
{
  auto it = policies.find(key);
  return it == policies.end() ? fallback : it->second;
}

}  // namespace

Context::~Context()
{
  if (executor_) {
    executor_->cancel();
    spin_thread_.join();
  }
}

rclcpp::Node & Context::Node()
{
  if (!node_) {
    node_ = std::make_shared<rclcpp::Node>(
      node_name_.empty() ? "_ros2cli_" + std::to_string(::getpid()) : node_name_);
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node_);
    spin_thread_ = std::thread([this] {executor_->spin();});
    // A cancel that came before spin() started would be lost.
    while (!executor_->is_spinning()) {
      std::this_thread::yield();
    }
  }
  return *node_;
}

GraphView * Context::Graph()
{
  if (!graph_tried_) {
    graph_tried_ = true;
    graph_ = GraphView::Join();
  }
  return graph_.get();
}

std::chrono::steady_clock::duration Context::SpinTime(const Arguments & args) const
{
  if (!args.Has("spin_time")) {
    return kDefaultSpinTime;
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(args.Float("spin_time", 2.0)));
}

std::chrono::steady_clock::duration Context::NamedNodeWait(const Arguments & args) const
{
  return args.Has("spin_time") ? SpinTime(args) : kNamedNodeWait;
}

int RunVerb(const Verb & verb, const std::vector<std::string> & words, Context & context)
{
  ArgumentParser parser("ros2 " + verb.command + " " + verb.name, verb.description);
  verb.arguments(parser);
  int status = 0;
  auto args = parser.Parse(words, status);
  if (!args) {
    return status;
  }
  try {
    return verb.run(*args, context);
  } catch (const std::exception & error) {
    // Ctrl-C shut the tool's context down under the command: the user ended it, nothing failed.
    if (!rclcpp::ok()) {
      return 0;
    }
    // A name the naming rules refuse, a value out of range: one line, never an abort.
    std::cerr << error.what() << std::endl;
    return 1;
  }
}

void PrintNamesAndTypes(const NamesAndTypes & entries, bool show_types, bool count_only)
{
  if (count_only) {
    std::cout << entries.size() << std::endl;
    return;
  }
  for (const auto & [name, types] : entries) {
    std::cout << name << (show_types ? " [" + JoinTypes(types) + "]" : "") << "\n";
  }
  std::cout << std::flush;
}

std::string JoinTypes(const std::vector<std::string> & types)
{
  std::string out;
  for (const auto & type : types) {
    out += (out.empty() ? "" : ", ") + type;
  }
  return out;
}

void AddDiscoveryArguments(ArgumentParser & parser)
{
  parser.Option(
    {"--spin-time"}, ValueKind::kPositiveFloat, "SPIN_TIME",
    "Spin time in seconds to wait for discovery (only applies when not using an already running "
    "daemon)");
  parser.Flag({"-s", "--use-sim-time"}, "Enable ROS simulation time");
  parser.Flag({"--no-daemon"}, "Do not spawn nor use an already running daemon");
}

void AddQosArguments(
  ArgumentParser & parser, const std::string & verb, const std::string & default_profile)
{
  parser.Option(
    {"--qos-profile"}, ValueKind::kString, "",
    "Quality of service preset profile to " + verb + " with (default: " + default_profile + ")",
    kProfiles);
  parser.Option(
    {"--qos-depth"}, ValueKind::kInt, "N",
    "Queue size setting to " + verb + " with (overrides depth value of --qos-profile option)");
  parser.Option(
    {"--qos-history"}, ValueKind::kString, "",
    "History of samples setting to " + verb + " with (overrides history value of --qos-profile "
    "option, default: keep_last)", kHistories);
  parser.Option(
    {"--qos-reliability"}, ValueKind::kString, "",
    "Quality of service reliability setting to " + verb + " with (overrides reliability value of "
    "--qos-profile option)", kReliabilities);
  parser.Option(
    {"--qos-durability"}, ValueKind::kString, "",
    "Quality of service durability setting to " + verb + " with (overrides durability value of "
    "--qos-profile option)", kDurabilities);
}

bool HasQosArguments(const Arguments & args)
{
  return args.Has("qos_profile") || args.Has("qos_depth") || args.Has("qos_history") ||
         args.Has("qos_reliability") || args.Has("qos_durability");
}

rclcpp::QoS QosFromArguments(const Arguments & args, const rclcpp::QoS & base)
{
  rmw_qos_profile_t profile = args.Has("qos_profile") ?
    Profile(args.Text("qos_profile")) : base.get_rmw_qos_profile();
  profile.reliability = PolicyOf<rmw_qos_reliability_policy_t>(
    args.Text("qos_reliability"), {
      {"system_default", RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT},
      {"reliable", RMW_QOS_POLICY_RELIABILITY_RELIABLE},
      {"best_effort", RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT},
      {"unknown", RMW_QOS_POLICY_RELIABILITY_UNKNOWN}}, profile.reliability);
  profile.durability = PolicyOf<rmw_qos_durability_policy_t>(
    args.Text("qos_durability"), {
      {"system_default", RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT},
      {"transient_local", RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL},
      {"volatile", RMW_QOS_POLICY_DURABILITY_VOLATILE},
      {"unknown", RMW_QOS_POLICY_DURABILITY_UNKNOWN}}, profile.durability);
  profile.history = PolicyOf<rmw_qos_history_policy_t>(
    args.Text("qos_history"), {
      {"system_default", RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT},
      {"keep_last", RMW_QOS_POLICY_HISTORY_KEEP_LAST},
      {"keep_all", RMW_QOS_POLICY_HISTORY_KEEP_ALL},
      {"unknown", RMW_QOS_POLICY_HISTORY_UNKNOWN}}, profile.history);
  const int64_t depth = args.Int("qos_depth", -1);
  if (depth >= 0) {
    profile.depth = static_cast<size_t>(depth);
  } else if (profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL &&
    profile.depth == 0)
  {
    profile.depth = 1;  // a late joiner gets at least the last sample
  }
  return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
}

bool SleepWhileOk(std::chrono::steady_clock::duration duration)
{
  const auto until = rclcpp::detail::DeadlineAfter(duration);
  while (rclcpp::ok()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      return true;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 20ms));
  }
  return false;
}

std::string AbsoluteName(const std::string & name)
{
  return name.empty() || name[0] == '/' ? name : "/" + name;
}

bool ParseYamlArgument(const std::string & text, YAML::Node & values)
{
  try {
    values = YAML::Load(text);
  } catch (const YAML::Exception &) {
    values = YAML::Node();
  }
  if (!values.IsMap()) {
    std::cerr << "The passed value needs to be a dictionary in YAML format" << std::endl;
    return false;
  }
  return true;
}

}  // namespace ros2_cli
