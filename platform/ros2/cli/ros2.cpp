// A small `ros2` command for reaching a running controller from a shell, over the same DDS graph:
//   ros2 topic list [-t] [--include-hidden-topics] [--spin-time <seconds>]
//   ros2 topic echo <topic> [<type>] [--once]
//   ros2 topic pub <topic> <type> [<yaml>] [--once | -t <times>] [-r <rate>]
//   ros2 service call <service> <type> [<yaml>]
// Types are the project's interface types ("velkaron_protocol/srv/TaskCenterSrv"); values use
// ROS 2's YAML syntax ("{model: 101, cmd: 1001}").

#include <all_interfaces.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "./yaml_message.hpp"
#include "rclcpp/detail/dds_exit.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

using namespace std::chrono_literals;

// How long a listing waits for discovery unless `--spin-time` says otherwise.
constexpr auto kDiscoveryTime = 2s;

using Printer = std::function<void (const std::string &)>;

struct MessageOps
{
  std::function<rclcpp::SubscriptionBase::SharedPtr(
      rclcpp::Node &, const std::string &, const rclcpp::QoS &, Printer)> subscribe;
  // Null and `error` set when the values do not fit the type.
  std::function<std::function<void()>(
      rclcpp::Node &, const std::string &, const rclcpp::QoS &, const YAML::Node &,
      std::string &, rclcpp::PublisherBase::SharedPtr &)> make_publisher;
};

struct ServiceOps
{
  // Returns the exit status.
  std::function<int(rclcpp::Node &, const std::string &, const YAML::Node &)> call;
};

std::string ToText(const YAML::Node & node)
{
  YAML::Emitter out;
  out << node;
  return out.c_str();
}

template<typename Msg>
MessageOps MakeMessageOps()
{
  MessageOps ops;
  ops.subscribe = [](rclcpp::Node & node, const std::string & topic, const rclcpp::QoS & qos,
      Printer print) -> rclcpp::SubscriptionBase::SharedPtr {
      return node.create_subscription<Msg>(
        topic, qos, [print](std::shared_ptr<const Msg> message) {
          print(ToText(ros2_cli::ToYaml(*message)));
        });
    };
  ops.make_publisher = [](rclcpp::Node & node, const std::string & topic, const rclcpp::QoS & qos,
      const YAML::Node & values, std::string & error,
      rclcpp::PublisherBase::SharedPtr & handle) -> std::function<void()> {
      auto message = std::make_shared<Msg>();
      if (!ros2_cli::FromYaml(values, *message, "", error)) {
        return nullptr;
      }
      auto publisher = node.create_publisher<Msg>(topic, qos);
      handle = publisher;
      std::cout << "publisher: beginning loop" << std::endl;
      return [publisher, message, count = 0]() mutable {
               std::cout << "publishing #" << ++count << ":\n" << ToText(ros2_cli::ToYaml(*message)) <<
                 "\n" << std::endl;
               publisher->publish(*message);
             };
    };
  return ops;
}

template<typename Srv>
ServiceOps MakeServiceOps()
{
  ServiceOps ops;
  ops.call = [](rclcpp::Node & node, const std::string & name, const YAML::Node & values) {
      auto request = std::make_shared<typename Srv::Request>();
      std::string error;
      if (!ros2_cli::FromYaml(values, *request, "", error)) {
        std::cerr << "Failed to populate field: " << error << std::endl;
        return 1;
      }
      auto client = node.create_client<Srv>(name);
      while (!client->wait_for_service(1s)) {
        if (!rclcpp::ok()) {
          return 1;
        }
        std::cout << "waiting for service to become available..." << std::endl;
      }
      std::cout << "requester: making request:\n" << ToText(ros2_cli::ToYaml(*request)) << "\n" <<
        std::endl;
      auto future = client->async_send_request(request);
      while (future.wait_for(100ms) != std::future_status::ready) {
        if (!rclcpp::ok()) {
          return 1;
        }
      }
      std::cout << "response:\n" << ToText(ros2_cli::ToYaml(*future.get())) << "\n" << std::endl;
      return 0;
    };
  return ops;
}

const std::map<std::string, MessageOps> & Messages()
{
  static const std::map<std::string, MessageOps> table = [] {
      std::map<std::string, MessageOps> all;
#define ROS2_CLI_ADD_MESSAGE(T) all[rosidl_generator_traits::name<T>()] = MakeMessageOps<T>();
      ROSIDL_FOR_EACH_MESSAGE(ROS2_CLI_ADD_MESSAGE)
#undef ROS2_CLI_ADD_MESSAGE
      return all;
    }();
  return table;
}

const std::map<std::string, ServiceOps> & Services()
{
  static const std::map<std::string, ServiceOps> table = [] {
      std::map<std::string, ServiceOps> all;
#define ROS2_CLI_ADD_SERVICE(T) all[rosidl_generator_traits::name<T>()] = MakeServiceOps<T>();
      ROSIDL_FOR_EACH_SERVICE(ROS2_CLI_ADD_SERVICE)
#undef ROS2_CLI_ADD_SERVICE
      return all;
    }();
  return table;
}

// "/x" stays, "x" becomes "/x".
std::string Absolute(const std::string & name)
{
  return name.empty() || name[0] == '/' ? name : "/" + name;
}

// Spins the tool's node in the background for the command's life.
class Spinner
{
public:
  explicit Spinner(const rclcpp::Node::SharedPtr & node)
  {
    executor_.add_node(node);
    thread_ = std::thread([this] {executor_.spin();});
    // A cancel that came before spin() started would be lost.
    while (!executor_.is_spinning()) {
      std::this_thread::yield();
    }
  }
  ~Spinner()
  {
    executor_.cancel();
    thread_.join();
  }

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread thread_;
};

void WaitInterruptible(std::chrono::steady_clock::duration duration)
{
  auto until = std::chrono::steady_clock::now() + duration;
  while (rclcpp::ok() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
}

int Usage()
{
  std::cerr <<
    "usage: ros2 topic list [-t] [--include-hidden-topics] [--spin-time <seconds>]\n"
    "       ros2 topic echo <topic> [<type>] [--once]\n"
    "       ros2 topic pub <topic> <type> [<values>] [--once | -t <times>] [-r <rate>]\n"
    "       ros2 service call <service> <type> [<values>]\n"
    "Types are written pkg/msg/Name or pkg/srv/Name; values in ROS 2 YAML, e.g. \"{data: hi}\".\n";
  return 2;
}

bool ParseValues(const std::string & text, YAML::Node & values)
{
  try {
    values = YAML::Load(text);
    return true;
  } catch (const YAML::Exception & error) {
    std::cerr << "The passed value needs to be a dictionary in YAML format: " << error.what() <<
      std::endl;
    return false;
  }
}

// ROS 2 hides names with a part starting with "_" (action internals, for example).
bool IsHidden(const std::string & name)
{
  return name.find("/_") != std::string::npos;
}

int TopicList(
  rclcpp::Node & node, bool show_types, bool include_hidden,
  std::chrono::steady_clock::duration spin_time)
{
  node.get_topic_names_and_types();  // joins the graph; discovery starts now
  WaitInterruptible(spin_time);
  for (const auto & [name, types] : node.get_topic_names_and_types()) {
    if (IsHidden(name) && !include_hidden) {
      continue;
    }
    std::cout << name;
    if (show_types) {
      std::cout << " [";
      for (size_t i = 0; i < types.size(); ++i) {
        std::cout << (i ? ", " : "") << types[i];
      }
      std::cout << "]";
    }
    std::cout << "\n";
  }
  return 0;
}

int TopicEcho(rclcpp::Node & node, const std::string & topic, std::string type, bool once)
{
  // Without a type, learn it from the publishers discovery finds.
  while (type.empty()) {
    auto names = node.get_topic_names_and_types();
    auto it = names.find(topic);
    if (it != names.end() && !it->second.empty()) {
      type = it->second.front();
      break;
    }
    if (!rclcpp::ok()) {
      return 1;
    }
    std::this_thread::sleep_for(100ms);
  }
  auto ops = Messages().find(type);
  if (ops == Messages().end()) {
    std::cerr << "The message type '" << type << "' is invalid" << std::endl;
    return 1;
  }
  std::atomic<bool> got{false};
  std::mutex print_mutex;
  auto subscription = ops->second.subscribe(
    node, topic, rclcpp::QoS(10), [&](const std::string & text) {
      std::lock_guard<std::mutex> lock(print_mutex);
      if (once && got) {
        return;
      }
      std::cout << text << "\n---" << std::endl;
      got = true;
    });
  while (rclcpp::ok() && !(once && got)) {
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

int TopicPub(
  rclcpp::Node & node, const std::string & topic, const std::string & type,
  const YAML::Node & values, int times, double rate)
{
  auto ops = Messages().find(type);
  if (ops == Messages().end()) {
    std::cerr << "The message type '" << type << "' is invalid" << std::endl;
    return 1;
  }
  std::string error;
  rclcpp::PublisherBase::SharedPtr publisher;
  auto publish = ops->second.make_publisher(node, topic, rclcpp::QoS(10), values, error, publisher);
  if (!publish) {
    std::cerr << "Failed to populate field: " << error << std::endl;
    return 1;
  }
  // A volatile subscriber misses what was written before it matched.
  if (times > 0) {
    std::cout << "Waiting for at least 1 matching subscription(s)..." << std::endl;
    while (publisher->get_subscription_count() == 0) {
      if (!rclcpp::ok()) {
        return 1;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(1.0 / rate));
  for (int count = 0; rclcpp::ok() && (times <= 0 || count < times); ++count) {
    publish();
    if (times <= 0 || count + 1 < times) {
      WaitInterruptible(period);
    }
  }
  // Give a reliable subscriber the chance to acknowledge the last sample.
  WaitInterruptible(200ms);
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    return Usage();
  }
  // Ctrl-C shuts the context down, which ends every wait below.
  rclcpp::init(1, argv);
  auto node = std::make_shared<rclcpp::Node>(
    "_ros2cli_" + std::to_string(::getpid()));
  int status = 2;
  {
    Spinner spinner(node);
    const std::string & noun = args[0];
    const std::string & verb = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    auto take_flag = [&rest](const std::string & flag) {
        for (auto it = rest.begin(); it != rest.end(); ++it) {
          if (*it == flag) {
            rest.erase(it);
            return true;
          }
        }
        return false;
      };
    auto take_option = [&rest](const std::string & flag, std::string & value) {
        for (auto it = rest.begin(); it != rest.end(); ++it) {
          if (*it == flag && it + 1 != rest.end()) {
            value = *(it + 1);
            rest.erase(it, it + 2);
            return true;
          }
        }
        return false;
      };
    YAML::Node values;
    if (noun == "topic" && verb == "list") {
      bool hidden = take_flag("--include-hidden-topics");
      std::string spin_text;
      std::chrono::steady_clock::duration spin_time = kDiscoveryTime;
      if (take_option("--spin-time", spin_text)) {
        const double seconds = std::atof(spin_text.c_str());
        spin_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds > 0 ? seconds : 0));
      }
      status = TopicList(*node, take_flag("-t") || take_flag("--show-types"), hidden, spin_time);
    } else if (noun == "topic" && verb == "echo" && !rest.empty()) {
      bool once = take_flag("--once");
      status = TopicEcho(*node, Absolute(rest[0]), rest.size() > 1 ? rest[1] : "", once);
    } else if (noun == "topic" && verb == "pub" && rest.size() >= 2) {
      std::string times_text;
      std::string rate_text = "1";
      int times = take_flag("--once") || take_flag("-1") ? 1 : 0;
      if (take_option("-t", times_text) || take_option("--times", times_text)) {
        times = std::atoi(times_text.c_str());
      }
      take_option("-r", rate_text) || take_option("--rate", rate_text);
      double rate = std::atof(rate_text.c_str());
      if (rate <= 0 || !ParseValues(rest.size() > 2 ? rest[2] : "{}", values)) {
        status = rate <= 0 ? Usage() : 1;
      } else {
        status = TopicPub(*node, Absolute(rest[0]), rest[1], values, times, rate);
      }
    } else if (noun == "service" && verb == "call" && rest.size() >= 2) {
      auto ops = Services().find(rest[1]);
      if (ops == Services().end()) {
        std::cerr << "The service type '" << rest[1] << "' is invalid" << std::endl;
        status = 1;
      } else if (ParseValues(rest.size() > 2 ? rest[2] : "{}", values)) {
        status = ops->second.call(*node, Absolute(rest[0]), values);
      } else {
        status = 1;
      }
    } else {
      status = Usage();
    }
  }
  node.reset();
  rclcpp::shutdown();
  // Its shared-memory ports stay usable for the next process that takes their number.
  rclcpp::detail::CloseDdsParticipantBeforeExit();
  std::fflush(stdout);
  // Skip static destructors: the DDS participant's threads may still be running.
  std::_Exit(status);
}
