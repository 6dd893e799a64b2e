#include "./type_registry.hpp"

#include <all_interfaces.hpp>

#include <cstdio>
#include <future>
#include <map>
#include <thread>
#include <utility>

#include "./yaml_message.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace ros2_cli
{
namespace
{

using namespace std::chrono_literals;

// Waits for a future while the context lives: Ctrl-C ends the wait.
template<typename FutureT>
bool WaitWhileOk(const FutureT & future)
{
  while (future.wait_for(50ms) != std::future_status::ready) {
    if (!rclcpp::ok()) {
      return false;
    }
  }
  return true;
}

template<typename Msg>
class TypedPublisher : public MessagePublisher
{
public:
  TypedPublisher(typename rclcpp::Publisher<Msg>::SharedPtr publisher, Msg message)
  : publisher_(std::move(publisher)), message_(std::move(message)) {}
  void Publish() override {publisher_->publish(message_);}
  size_t SubscriptionCount() const override {return publisher_->get_subscription_count();}
  Value Message() const override {return ToValue(message_);}

private:
  typename rclcpp::Publisher<Msg>::SharedPtr publisher_;
  Msg message_;
};

template<typename Msg>
MessageType MakeMessageType()
{
  MessageType type;
  type.default_value = [] {return ToValue(Msg());};
  type.subscribe = [](rclcpp::Node & node, const std::string & topic, const rclcpp::QoS & qos,
      MessageCallback callback) -> rclcpp::SubscriptionBase::SharedPtr {
      return node.create_subscription<Msg>(
        topic, qos, [callback](std::shared_ptr<const Msg> message) {
          callback(ReceivedMessage{
            [&message] {return ToValue(*message);},
            [&message] {
              std::vector<uint8_t> bytes;
              rosidl_typesupport_cdr::Serialize(*message, bytes);
              return bytes;
            }});
        });
    };
  type.make_publisher = [](rclcpp::Node & node, const std::string & topic, const rclcpp::QoS & qos,
      const YAML::Node & values, std::string & error) -> std::unique_ptr<MessagePublisher> {
      Msg message;
      if (!FromYaml(values, message, "", error)) {
        return nullptr;
      }
      return std::make_unique<TypedPublisher<Msg>>(
        node.create_publisher<Msg>(topic, qos), std::move(message));
    };
  return type;
}

template<typename Srv>
class TypedCaller : public ServiceCaller
{
public:
  TypedCaller(typename rclcpp::Client<Srv>::SharedPtr client, typename Srv::Request request)
  : client_(std::move(client)), request_(std::move(request)) {}
  bool ServiceIsReady() const override {return client_->service_is_ready();}
  bool WaitForService(std::chrono::nanoseconds timeout) override
  {
    return client_->wait_for_service(timeout);
  }
  Value Request() const override {return ToValue(request_);}
  std::optional<Value> Call() override
  {
    auto future = client_->async_send_request(
      std::make_shared<typename Srv::Request>(request_));
    if (!WaitWhileOk(future)) {
      return std::nullopt;
    }
    return ToValue(*future.get());
  }

private:
  typename rclcpp::Client<Srv>::SharedPtr client_;
  typename Srv::Request request_;
};

template<typename Srv>
ServiceType MakeServiceType()
{
  ServiceType type;
  type.make_caller = [](rclcpp::Node & node, const std::string & service,
      const YAML::Node & values, std::string & error) -> std::unique_ptr<ServiceCaller> {
      typename Srv::Request request;
      if (!FromYaml(values, request, "", error)) {
        return nullptr;
      }
      return std::make_unique<TypedCaller<Srv>>(
        node.create_client<Srv>(service), std::move(request));
    };
  return type;
}

// A finished goal's status, as `ros2 action send_goal` names it.
std::string ResultName(rclcpp_action::ResultCode code)
{
  switch (code) {
    case rclcpp_action::ResultCode::SUCCEEDED: return "SUCCEEDED";
    case rclcpp_action::ResultCode::CANCELED: return "CANCELED";
    case rclcpp_action::ResultCode::ABORTED: return "ABORTED";
    default: return "UNKNOWN";
  }
}

std::string Hex(const rclcpp_action::GoalUUID & id)
{
  std::string out;
  char byte[3];
  for (auto value : id) {
    std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned>(value));
    out += byte;
  }
  return out;
}

template<typename Action>
std::optional<GoalOutcome> SendGoal(
  rclcpp::Node & node, const std::string & name, const YAML::Node & values,
  const GoalReporter & report, std::string & error)
{
  using Client = rclcpp_action::Client<Action>;
  using GoalHandle = typename Client::GoalHandle;
  typename Action::Goal goal;
  if (!FromYaml(values, goal, "", error)) {
    return std::nullopt;
  }
  GoalOutcome outcome;
  auto client = rclcpp_action::create_client<Action>(node.shared_from_this(), name);
  while (!client->wait_for_action_server(100ms)) {
    if (!rclcpp::ok()) {
      outcome.interrupted = true;
      return outcome;
    }
  }
  outcome.server_found = true;
  report.sending(ToValue(goal));
  typename Client::SendGoalOptions options;
  // The result is asked for as soon as the goal is accepted: a goal that ends at once has ended
  // before the acceptance is seen here.
  auto result_promise = std::make_shared<std::promise<typename GoalHandle::WrappedResult>>();
  auto result_future = result_promise->get_future();
  options.result_callback = [result_promise](const typename GoalHandle::WrappedResult & result) {
      result_promise->set_value(result);
    };
  if (report.feedback) {
    options.feedback_callback = [&report](typename GoalHandle::SharedPtr,
        const std::shared_ptr<const typename Action::Feedback> feedback) {
        report.feedback(ToValue(*feedback));
      };
  }
  auto goal_future = client->async_send_goal(goal, options);
  if (!WaitWhileOk(goal_future)) {
    outcome.interrupted = true;
    return outcome;
  }
  auto handle = goal_future.get();
  if (!handle) {
    return outcome;  // rejected
  }
  outcome.accepted = true;
  outcome.goal_id = Hex(handle->get_goal_id());
  report.accepted(outcome.goal_id);
  if (!WaitWhileOk(result_future)) {
    // A goal left running is cancelled on the way out, as Humble's tool does.
    outcome.interrupted = true;
    report.canceling();
    try {
      client->async_cancel_goal(handle).wait_for(5s);
    } catch (const rclcpp_action::exceptions::UnknownGoalHandleError &) {
      // it ended meanwhile
    }
    return outcome;
  }
  const auto wrapped = result_future.get();
  outcome.status = ResultName(wrapped.code);
  if (wrapped.result) {
    outcome.result = ToValue(*wrapped.result);
  }
  return outcome;
}

template<typename Action>
ActionType MakeActionType()
{
  ActionType type;
  type.send_goal = &SendGoal<Action>;
  return type;
}

template<typename Entry>
using TypeTable = std::map<std::string, Entry>;

// The entry of a "pkg/<kind>/Name" (or "pkg/Name") in the table `fill` makes on the first look-up.
template<typename Entry>
const Entry * Find(const std::string & name, const char * kind, void (*fill)(TypeTable<Entry> &))
{
  static const TypeTable<Entry> table = [fill] {
      TypeTable<Entry> all;
      fill(all);
      return all;
    }();
  auto it = table.find(FullTypeName(name, kind));
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

const MessageType * FindMessageType(const std::string & name)
{
  return Find<MessageType>(name, "msg", [](TypeTable<MessageType> & all) {
#define ROS2_CLI_ADD(T) all[rosidl_generator_traits::name<T>()] = MakeMessageType<T>();
      ROSIDL_FOR_EACH_MESSAGE(ROS2_CLI_ADD)
#undef ROS2_CLI_ADD
    });
}

const ServiceType * FindServiceType(const std::string & name)
{
  return Find<ServiceType>(name, "srv", [](TypeTable<ServiceType> & all) {
#define ROS2_CLI_ADD(T) all[rosidl_generator_traits::name<T>()] = MakeServiceType<T>();
      ROSIDL_FOR_EACH_SERVICE(ROS2_CLI_ADD)
#undef ROS2_CLI_ADD
    });
}

const ActionType * FindActionType(const std::string & name)
{
  return Find<ActionType>(name, "action", [](TypeTable<ActionType> & all) {
#define ROS2_CLI_ADD(T) all[rosidl_generator_traits::name<T>()] = MakeActionType<T>();
      ROSIDL_FOR_EACH_ACTION(ROS2_CLI_ADD)
#undef ROS2_CLI_ADD
    });
}

std::string FullTypeName(const std::string & name, const std::string & kind)
{
  const auto first = name.find('/');
  if (first != std::string::npos && name.find('/', first + 1) == std::string::npos) {
    return name.substr(0, first) + "/" + kind + name.substr(first);
  }
  return name;
}

}  // namespace ros2_cli
