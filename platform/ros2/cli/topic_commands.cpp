// `ros2 topic list|info|type|echo|hz|pub`, as ROS 2 Humble's tool offers them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "./command.hpp"
#include "./message_filter.hpp"
#include "./message_text.hpp"
#include "./python_text.hpp"
#include "./type_registry.hpp"
#include "rclcpp/detail/transport.hpp"

namespace ros2_cli
{
namespace
{

using namespace std::chrono_literals;

constexpr size_t kDefaultTruncateLength = 128;

// The topics of the graph after the discovery time.
NamesAndTypes DiscoveredTopics(Context & context, const Arguments & args, bool include_hidden)
{
  NamesAndTypes topics;
  if (GraphView * graph = context.Graph()) {
    SleepWhileOk(context.SpinTime(args));
    topics = graph->Topics();
  }
  for (auto it = topics.begin(); it != topics.end(); ) {
    it = !include_hidden && IsHiddenName(it->first) ? topics.erase(it) : std::next(it);
  }
  return topics;
}

// The types of one topic, waiting up to the discovery time for any to show.
std::vector<std::string> TopicTypes(
  Context & context, const std::string & topic, std::chrono::steady_clock::duration wait)
{
  GraphView * graph = context.Graph();
  if (!graph) {
    return {};
  }
  // Once the topic shows, the rest of its endpoints come with the same discovery round.
  graph->WaitSettled(
    [&topic](const GraphView & view) {
      return view.Topics().count(topic) > 0 || !rclcpp::ok();
    }, wait);
  auto topics = graph->Topics();
  auto it = topics.find(topic);
  return it == topics.end() ? std::vector<std::string>{} : it->second;
}

// The message type of a topic to listen to: the one given, else the one the graph shows.
// Null after the error line Humble's tool prints.
const MessageType * ListeningType(
  Context & context, const std::string & topic, const std::string & given,
  std::chrono::steady_clock::duration wait, bool block)
{
  if (!given.empty()) {
    const MessageType * type = FindMessageType(given);
    if (!type) {
      std::cerr << "The passed message type is invalid" << std::endl;
    }
    return type;
  }
  auto types = TopicTypes(context, topic, wait);
  if (types.empty()) {
    std::cout << "WARNING: topic [" << topic << "] does not appear to be published yet" <<
      std::endl;
    while (block && types.empty() && rclcpp::ok()) {
      types = TopicTypes(context, topic, 1s);
    }
    if (types.empty()) {
      if (rclcpp::ok()) {
        std::cerr << "Could not determine the type for the passed topic" << std::endl;
      }
      return nullptr;
    }
  }
  if (types.size() > 1) {
    std::cerr << "Cannot echo topic '" << topic << "', as it contains more than one type: [" <<
      JoinTypes(types) << "]" << std::endl;
    return nullptr;
  }
  const MessageType * type = FindMessageType(types.front());
  if (!type) {
    std::cerr << "The message type '" << types.front() << "' is invalid" << std::endl;
  }
  return type;
}

std::vector<std::string> Split(const std::string & text, char separator)
{
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

void ListArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Flag({"-t", "--show-types"}, "Additionally show the topic type")
  .Flag({"-c", "--count-topics"}, "Only display the number of topics discovered")
  .Flag({"--include-hidden-topics"}, "Consider hidden topics as well")
  .Flag({"-v", "--verbose"}, "List full details about each topic");
}

int List(const Arguments & args, Context & context)
{
  const auto topics = DiscoveredTopics(context, args, args.Has("include_hidden_topics"));
  if (args.Has("verbose") && !args.Has("count_topics")) {
    std::vector<GraphEndpoint> endpoints;
    if (GraphView * graph = context.Graph()) {
      endpoints = graph->Endpoints();
    }
    for (const bool writers : {true, false}) {
      std::cout << (writers ? "Published topics:" : "Subscribed topics:") << "\n";
      for (const auto & [name, types] : topics) {
        const auto count = std::count_if(
          endpoints.begin(), endpoints.end(), [&, &name = name](const GraphEndpoint & endpoint) {
            return endpoint.is_writer == writers && endpoint.dds_topic == "rt" + name;
          });
        if (count > 0) {
          std::cout << " * " << name << " [" << JoinTypes(types) << "] " << count << " " <<
          (writers ? "publisher" : "subscriber") << (count > 1 ? "s" : "") << "\n";
        }
      }
      std::cout << "\n";
    }
    std::cout << std::flush;
    return 0;
  }
  PrintNamesAndTypes(topics, args.Has("show_types"), args.Has("count_topics"));
  return 0;
}

void TypeArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Positional("topic_name", "Name of the ROS topic to get type (e.g. '/chatter')");
}

int Type(const Arguments & args, Context & context)
{
  const auto types = TopicTypes(
    context, AbsoluteName(args.Text("topic_name")), context.SpinTime(args));
  for (const auto & type : types) {
    std::cout << type << "\n";
  }
  std::cout << std::flush;
  return types.empty() ? 1 : 0;
}

std::string Duration(int64_t nanoseconds)
{
  return nanoseconds < 0 ? "Infinite" : std::to_string(nanoseconds) + " nanoseconds";
}

std::string EndpointText(const GraphEndpoint & endpoint, const GraphNode * node,
  const std::string & type)
{
  std::string gid;
  char byte[4];
  for (size_t i = 0; i < 24; ++i) {  // rmw's GID: the 16 GUID bytes, zero-padded
    std::snprintf(byte, sizeof(byte), "%02x", i < endpoint.gid.size() ? endpoint.gid[i] : 0);
    gid += (i ? "." : "") + std::string(byte);
  }
  std::ostringstream out;
  out << "Node name: " << (node ? node->name : "_NODE_NAME_UNKNOWN_") << "\n" <<
    "Node namespace: " << (node ? node->name_space : "_NODE_NAMESPACE_UNKNOWN_") << "\n" <<
    "Topic type: " << type << "\n" <<
    "Endpoint type: " << (endpoint.is_writer ? "PUBLISHER" : "SUBSCRIPTION") << "\n" <<
    "GID: " << gid << "\n" <<
    "QoS profile:\n" <<
    "  Reliability: " << (endpoint.qos.reliable ? "RELIABLE" : "BEST_EFFORT") << "\n" <<
    "  History (Depth): UNKNOWN\n" <<
    "  Durability: " << (endpoint.qos.transient_local ? "TRANSIENT_LOCAL" : "VOLATILE") << "\n" <<
    "  Lifespan: " << Duration(endpoint.qos.lifespan) << "\n" <<
    "  Deadline: " << Duration(endpoint.qos.deadline) << "\n" <<
    "  Liveliness: " << (endpoint.qos.manual_liveliness ? "MANUAL_BY_TOPIC" : "AUTOMATIC") << "\n" <<
    "  Liveliness lease duration: " << Duration(endpoint.qos.lease_duration);
  return out.str();
}

void InfoArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Positional("topic_name", "Name of the ROS topic to get info (e.g. '/chatter')")
  .Flag({"--verbose", "-v"},
    "Prints detailed information like the node name, node namespace, topic type, GUID and QoS "
    "Profile of the publishers and subscribers to this topic");
}

int Info(const Arguments & args, Context & context)
{
  const std::string topic = AbsoluteName(args.Text("topic_name"));
  const auto types = TopicTypes(context, topic, context.SpinTime(args));
  if (types.empty()) {
    std::cerr << "Unknown topic '" << topic << "'" << std::endl;
    return 1;
  }
  GraphView & graph = *context.Graph();
  if (args.Has("verbose")) {
    // The nodes come in their participants' own announcements, after the endpoints.
    graph.WaitFor([&topic](const GraphView & view) {
        for (const auto & endpoint : view.Endpoints()) {
          if (endpoint.dds_topic == "rt" + topic && !view.Announced(endpoint.gid)) {
            return !rclcpp::ok();
          }
        }
        return true;
      }, context.SpinTime(args));
  }
  const auto nodes = graph.Nodes();
  const std::string end = args.Has("verbose") ? "\n\n" : "\n";
  std::cout << "Type: " << (types.size() == 1 ? types.front() : "[" + [&] {
      std::string out;
      for (const auto & type : types) {
        out += (out.empty() ? "'" : ", '") + type + "'";
      }
      return out;
    }() + "]") << end;
  for (const bool writers : {true, false}) {
    std::vector<GraphEndpoint> endpoints;
    for (const auto & endpoint : graph.Endpoints()) {
      if (endpoint.is_writer == writers && endpoint.dds_topic == "rt" + topic) {
        endpoints.push_back(endpoint);
      }
    }
    std::cout << (writers ? "Publisher count: " : "Subscription count: ") << endpoints.size() << end;
    if (args.Has("verbose")) {
      for (const auto & endpoint : endpoints) {
        std::string name;
        std::string type = endpoint.dds_type;
        for (const auto & [topic_name, topic_types] : graph.Topics()) {
          (void)topic_name;
          for (const auto & candidate : topic_types) {
            if (rclcpp::detail::DdsTypeName(candidate) == endpoint.dds_type) {
              type = candidate;
            }
          }
        }
        std::cout << EndpointText(endpoint, graph.NodeOf(nodes, endpoint.gid), type) << end;
      }
    }
  }
  std::cout << std::flush;
  return 0;
}

// Prints each message as `topic echo` does.
class EchoPrinter
{
public:
  EchoPrinter(const Arguments & args, std::vector<std::string> field)
  : field_(std::move(field)), csv_(args.Has("csv")), raw_(args.Has("raw"))
  {
    options_.no_arr = args.Has("no_arr");
    options_.no_str = args.Has("no_str");
    options_.flow_style = args.Has("flow_style");
    if (!args.Has("full_length")) {
      options_.truncate_length =
        static_cast<size_t>(args.Int("truncate_length", kDefaultTruncateLength));
    }
  }

  std::string Text(const ReceivedMessage & message) const
  {
    if (raw_) {
      return PythonBytes(message.raw()) + "\n---";
    }
    const Value value = message.value();
    std::string error;
    const Value * shown = FieldAt(value, field_, error);
    if (!shown) {
      return "";
    }
    if (shown->kind != Value::Kind::kMessage) {
      return PythonStr(*shown) + "\n---";
    }
    if (csv_) {
      return ToCsv(*shown, options_);
    }
    return ToYaml(*shown, options_) + "---";
  }

private:
  std::vector<std::string> field_;
  bool csv_;
  bool raw_;
  PrintOptions options_;
};

void EchoArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Positional("topic_name", "Name of the ROS topic to listen to (e.g. '/chatter')")
  .Positional("message_type", "Type of the ROS message (e.g. 'std_msgs/msg/String')", true);
  AddQosArguments(parser, "subscribe", "sensor_data");
  parser.Flag({"--csv"},
    "Output all recursive fields separated by commas (e.g. for plotting)")
  .Option({"--field"}, ValueKind::kString, "FIELD",
    "Echo a selected field of a message. Use '.' to select sub-fields. For example, to echo the "
    "position field of a nav_msgs/msg/Odometry message: 'ros2 topic echo /odom --field "
    "pose.pose.position'")
  .Flag({"--full-length", "-f"},
    "Output all elements for arrays, bytes, and string with a length > '--truncate-length', by "
    "default they are truncated after '--truncate-length' elements with '...''")
  .Option({"--truncate-length", "-l"}, ValueKind::kUnsignedInt, "TRUNCATE_LENGTH",
    "The length to truncate arrays, bytes, and string to (default: 128)")
  .Flag({"--no-arr"}, "Don't print array fields of messages")
  .Flag({"--no-str"}, "Don't print string fields of messages")
  .Flag({"--flow-style"},
    "Print collections in the block style (not available with csv format)")
  .Flag({"--lost-messages"}, "DEPRECATED: Does nothing")
  .Flag({"--no-lost-messages"}, "Don't report when a message is lost")
  .Flag({"--raw"}, "Echo the raw binary representation")
  .Option({"--filter"}, ValueKind::kString, "FILTER_EXPR",
    "Python expression to filter messages that are printed. Expression can use 'm' for "
    "accessing the message. Only comparisons of fields with numbers and strings are understood")
  .Flag({"--once"}, "Print the first message received and then exit.");
}

// The QoS to listen with: the options given, else one every publisher of the topic matches.
rclcpp::QoS EchoQos(Context & context, const Arguments & args, const std::string & topic)
{
  const rclcpp::QoS sensor_data = rclcpp::SensorDataQoS();
  if (HasQosArguments(args)) {
    return QosFromArguments(args, sensor_data);
  }
  rclcpp::QoS qos = sensor_data;
  std::vector<GraphEndpoint> publishers;
  if (GraphView * graph = context.Graph()) {
    // The type may have been given: the publishers are still to be discovered.
    graph->WaitSettled(
      [&topic](const GraphView & view) {
        for (const auto & endpoint : view.Endpoints()) {
          if (endpoint.is_writer && endpoint.dds_topic == "rt" + topic) {
            return true;
          }
        }
        return !rclcpp::ok();
      }, context.SpinTime(args));
    for (const auto & endpoint : graph->Endpoints()) {
      if (endpoint.is_writer && endpoint.dds_topic == "rt" + topic) {
        publishers.push_back(endpoint);
      }
    }
  }
  if (publishers.empty()) {
    return qos;
  }
  const size_t reliable = static_cast<size_t>(std::count_if(publishers.begin(),
    publishers.end(), [](const GraphEndpoint & endpoint) {return endpoint.qos.reliable;}));
  const size_t transient = static_cast<size_t>(std::count_if(publishers.begin(),
    publishers.end(), [](const GraphEndpoint & endpoint) {return endpoint.qos.transient_local;}));
  const size_t all = publishers.size();
  if (reliable == all) {
    qos.reliable();
  } else if (reliable > 0) {
    std::cout << "Some, but not all, publishers are offering QoSReliabilityPolicy.RELIABLE. "
      "Falling back to QoSReliabilityPolicy.BEST_EFFORT as it will connect to all publishers" <<
      std::endl;
  }
  if (transient == all) {
    qos.transient_local();
  } else if (transient > 0) {
    std::cout << "Some, but not all, publishers are offering "
      "QoSDurabilityPolicy.TRANSIENT_LOCAL. Falling back to QoSDurabilityPolicy.VOLATILE as it "
      "will connect to all publishers" << std::endl;
  }
  return qos;
}

// The `--filter` given, if any; false after the error line when it cannot be read.
bool ParseFilter(const Arguments & args, std::optional<MessageFilter> & filter)
{
  if (!args.Has("filter")) {
    return true;
  }
  std::string error;
  filter = MessageFilter::Parse(args.Text("filter"), error);
  if (!filter) {
    std::cerr << "Invalid filter expression '" << args.Text("filter") << "': " << error <<
      std::endl;
  }
  return filter.has_value();
}

int Echo(const Arguments & args, Context & context)
{
  const std::string topic = AbsoluteName(args.Text("topic_name"));
  const MessageType * type = ListeningType(
    context, topic, args.Text("message_type"), context.SpinTime(args), false);
  if (!type) {
    return 1;
  }
  std::vector<std::string> field;
  if (args.Has("field")) {
    field = Split(args.Text("field"), '.');
    std::string error;
    if (!FieldAt(type->default_value(), field, error)) {
      std::cerr << "Invalid field '" << args.Text("field") << "': " << error << std::endl;
      return 1;
    }
  }
  std::optional<MessageFilter> filter;
  if (!ParseFilter(args, filter)) {
    return 1;
  }
  const EchoPrinter printer(args, field);
  const bool once = args.Has("once");
  std::mutex print_mutex;
  std::atomic<bool> printed{false};
  auto subscription = type->subscribe(
    context.Node(), topic, EchoQos(context, args, topic), [&](const ReceivedMessage & message) {
      if (filter && !filter->Matches(message.value())) {
        return;
      }
      std::lock_guard<std::mutex> lock(print_mutex);
      if (once && printed) {
        return;
      }
      std::cout << printer.Text(message) << std::endl;
      printed = true;
    });
  while (rclcpp::ok() && !(once && printed)) {
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// Arrival times of messages, as `topic hz` counts them.
class RateMeter
{
public:
  explicit RateMeter(size_t window)
  : window_(window) {}

  void Arrived(int64_t now_ns)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_ns_ < 0 || first_ns_ > now_ns) {
      first_ns_ = last_ns_ = now_ns;
      gaps_.clear();
      return;
    }
    gaps_.push_back(static_cast<double>(now_ns - last_ns_) * 1e-9);
    last_ns_ = now_ns;
    if (gaps_.size() > window_) {
      gaps_.erase(gaps_.begin());
    }
  }

  // "average rate: ..." once a second of new messages came, else nothing.
  std::string Report()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gaps_.empty()) {
      return "";
    }
    if (printed_ns_ == 0) {
      printed_ns_ = last_ns_;
      return "";
    }
    if (last_ns_ < printed_ns_ + 1000000000LL) {
      return "";
    }
    printed_ns_ = last_ns_;
    double sum = 0;
    for (double gap : gaps_) {
      sum += gap;
    }
    const double mean = sum / static_cast<double>(gaps_.size());
    double squares = 0;
    for (double gap : gaps_) {
      squares += (gap - mean) * (gap - mean);
    }
    char text[256];
    std::snprintf(text, sizeof(text),
      "average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu",
      mean > 0 ? 1.0 / mean : 0.0, *std::min_element(gaps_.begin(), gaps_.end()),
      *std::max_element(gaps_.begin(), gaps_.end()),
      std::sqrt(squares / static_cast<double>(gaps_.size())), gaps_.size());
    return text;
  }

private:
  std::mutex mutex_;
  size_t window_;
  int64_t first_ns_ = -1;
  int64_t last_ns_ = 0;
  int64_t printed_ns_ = 0;
  std::vector<double> gaps_;
};

void HzArguments(ArgumentParser & parser)
{
  parser.Positional("topic_name", "Name of the ROS topic to listen to (e.g. '/chatter')")
  .Option({"--window", "-w"}, ValueKind::kInt, "WINDOW",
    "window size, in # of messages, for calculating rate (default: 10000)")
  .Option({"--filter"}, ValueKind::kString, "EXPR",
    "only measure messages matching the specified Python expression (comparisons of fields "
    "with numbers and strings)")
  .Flag({"--wall-time"},
    "calculates rate using wall time which can be helpful when clock is not published during "
    "simulation")
  .Flag({"-s", "--use-sim-time"}, "Enable ROS simulation time")
  .Option({"--spin-time"}, ValueKind::kPositiveFloat, "SPIN_TIME",
    "Spin time in seconds to wait for discovery");
}

int Hz(const Arguments & args, Context & context)
{
  const std::string topic = AbsoluteName(args.Text("topic_name"));
  const MessageType * type = ListeningType(context, topic, "", context.SpinTime(args), true);
  if (!type) {
    return rclcpp::ok() ? 1 : 0;
  }
  std::optional<MessageFilter> filter;
  if (!ParseFilter(args, filter)) {
    return 1;
  }
  RateMeter meter(static_cast<size_t>(std::max<int64_t>(1, args.Int("window", 10000))));
  auto clock = std::make_shared<rclcpp::Clock>(
    args.Has("wall_time") ? RCL_STEADY_TIME : RCL_SYSTEM_TIME);
  auto subscription = type->subscribe(
    context.Node(), topic, rclcpp::SensorDataQoS(), [&](const ReceivedMessage & message) {
      if (!filter || filter->Matches(message.value())) {
        meter.Arrived(clock->now().nanoseconds());
      }
    });
  while (SleepWhileOk(1s)) {
    const std::string report = meter.Report();
    if (!report.empty()) {
      std::cout << report << std::endl;
    }
  }
  return 0;
}

void PubArguments(ArgumentParser & parser)
{
  parser.Positional("topic_name", "Name of the ROS topic to publish to (e.g. '/chatter')")
  .Positional("message_type", "Type of the ROS message (e.g. 'std_msgs/String')")
  .Positional("values",
    "Values to fill the message with in YAML format (e.g. 'data: Hello World'), otherwise the "
    "message will be published with default values", true)
  .Option({"-r", "--rate"}, ValueKind::kPositiveFloat, "N", "Publishing rate in Hz (default: 1)")
  .Option({"-p", "--print"}, ValueKind::kInt, "N",
    "Only print every N-th published message (default: 1)")
  .Flag({"-1", "--once"}, "Publish one message and exit")
  .Option({"-t", "--times"}, ValueKind::kNonNegativeInt, "TIMES",
    "Publish this number of times and then exit")
  .Exclusive({"once", "times"})
  .Option({"-w", "--wait-matching-subscriptions"}, ValueKind::kNonNegativeInt,
    "WAIT_MATCHING_SUBSCRIPTIONS",
    "Wait until finding the specified number of matching subscriptions. Defaults to 1 when using "
    "\"-1\"/\"--once\"/\"--times\", otherwise defaults to 0.")
  .Option({"--keep-alive"}, ValueKind::kPositiveFloat, "N",
    "Keep publishing node alive for N seconds after the last msg (default: 0.1)")
  .Option({"-n", "--node-name"}, ValueKind::kString, "NODE_NAME",
    "Name of the created publishing node")
  .Flag({"-s", "--use-sim-time"}, "Enable ROS simulation time");
  AddQosArguments(parser, "publish", "reliable, transient local, keep last 1");
  parser.Option({"--spin-time"}, ValueKind::kPositiveFloat, "SPIN_TIME",
    "Spin time in seconds to wait for discovery");
}

int Pub(const Arguments & args, Context & context)
{
  const MessageType * type = FindMessageType(args.Text("message_type"));
  if (!type) {
    std::cerr << "The passed message type is invalid" << std::endl;
    return 1;
  }
  YAML::Node values;
  if (!ParseYamlArgument(args.Text("values", "{}"), values)) {
    return 1;
  }
  const int64_t times = args.Has("once") ? 1 : args.Int("times", 0);
  const int64_t wait_for = args.Int("wait_matching_subscriptions", times > 0 ? 1 : 0);
  // Humble's publisher default: reliable and transient local, so any subscription matches and a
  // late one still gets the last message.
  const rclcpp::QoS qos = QosFromArguments(
    args, rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
  if (args.Has("node_name")) {
    context.SetNodeName(args.Text("node_name"));
  }
  std::string error;
  auto publisher = type->make_publisher(
    context.Node(), AbsoluteName(args.Text("topic_name")), qos, values, error);
  if (!publisher) {
    std::cerr << "Failed to populate field: " << error << std::endl;
    return 1;
  }
  for (int tick = 0; publisher->SubscriptionCount() < static_cast<size_t>(wait_for); ++tick) {
    if (tick % 10 == 0) {
      std::cout << "Waiting for at least " << wait_for << " matching subscription(s)..." <<
        std::endl;
    }
    if (!SleepWhileOk(100ms)) {
      return 0;
    }
  }
  std::cout << "publisher: beginning loop" << std::endl;
  const int64_t print_every = args.Int("print", 1);
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(1.0 / args.Float("rate", 1.0)));
  const std::string text = PythonRepr(publisher->Message());
  auto next = std::chrono::steady_clock::now();
  for (int64_t count = 1; rclcpp::ok(); ++count) {
    if (print_every > 0 && count % print_every == 0) {
      std::cout << "publishing #" << count << ": " << text << "\n" << std::endl;
    }
    publisher->Publish();
    if (times != 0 && count >= times) {
      break;
    }
    next += period;
    SleepWhileOk(next - std::chrono::steady_clock::now());
  }
  // Gives the last message time to reach the wire.
  SleepWhileOk(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(args.Float("keep_alive", 0.1))));
  return 0;
}

}  // namespace

std::vector<Verb> TopicVerbs()
{
  return {
    {"topic", "echo", "Output messages from a topic", EchoArguments, Echo},
    {"topic", "hz", "Print the average publishing rate to screen", HzArguments, Hz},
    {"topic", "info", "Print information about a topic", InfoArguments, Info},
    {"topic", "list", "Output a list of available topics", ListArguments, List},
    {"topic", "pub", "Publish a message to a topic", PubArguments, Pub},
    {"topic", "type", "Print a topic's type", TypeArguments, Type},
  };
}

}  // namespace ros2_cli
