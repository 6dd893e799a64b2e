#ifndef RCLCPP_ACTION__SERVER_HPP_
#define RCLCPP_ACTION__SERVER_HPP_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/qos.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// The goal callback's answer.
enum class GoalResponse : int8_t
{
  REJECT = 1,
  ACCEPT_AND_EXECUTE = 2,
  ACCEPT_AND_DEFER = 3,
};

/// The cancel callback's answer.
enum class CancelResponse : int8_t
{
  REJECT = 1,
  ACCEPT = 2,
};

class ServerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerBase)
  virtual ~ServerBase() = default;

protected:
  ServerBase() = default;
};

/// An action server over the in-process graph: three services and two publishers. The goal,
/// cancel and accepted callbacks run on executor threads, outside the server's lock. Results stay
/// available for the options' result time-out after a goal ends. A goal's state changes, and the
/// status published for it is read, under the server's one reentrant lock: what the server
/// publishes is the goals' state at that moment, in the order the changes happened.
template<typename ActionT>
class Server : public ServerBase, public std::enable_shared_from_this<Server<ActionT>>
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(Server)

  using GoalCallback = std::function<GoalResponse(
        const GoalUUID &, std::shared_ptr<const typename ActionT::Goal>)>;
  using CancelCallback = std::function<CancelResponse(
        std::shared_ptr<ServerGoalHandle<ActionT>>)>;
  using AcceptedCallback = std::function<void (std::shared_ptr<ServerGoalHandle<ActionT>>)>;

  /// Made through rclcpp_action::create_server.
  template<typename NodeT>
  Server(
    NodeT && node, const std::string & name, const rcl_action_server_options_t & options,
    GoalCallback handle_goal, CancelCallback handle_cancel, AcceptedCallback handle_accepted,
    rclcpp::CallbackGroup::SharedPtr group)
  : impl_(std::make_shared<Impl>())
  {
    impl_->self = impl_;
    impl_->logger = std::make_shared<rclcpp::Logger>(node->get_logger());
    impl_->clock = node->get_clock();
    impl_->result_timeout = std::chrono::nanoseconds(options.result_timeout.nanoseconds);
    impl_->handle_goal = std::move(handle_goal);
    impl_->handle_cancel = std::move(handle_cancel);
    impl_->handle_accepted = std::move(handle_accepted);

    // The action's name is resolved and remapped as a topic's; its services and topics follow.
    const std::string prefix =
      rclcpp::node_interfaces::get_node_topics_interface(node)->resolve_topic_name(name) +
      "/_action/";
    // Plain publishers also on a lifecycle node: the action works in every node state.
    impl_->feedback_publisher = rclcpp::create_publisher<FeedbackMessage>(
      node, prefix + "feedback",
      rclcpp::QoS(
        rclcpp::QoSInitialization::from_rmw(options.feedback_topic_qos),
        options.feedback_topic_qos));
    impl_->status_publisher = rclcpp::create_publisher<GoalStatusMessage>(
      node, prefix + "status",
      rclcpp::QoS(
        rclcpp::QoSInitialization::from_rmw(options.status_topic_qos),
        options.status_topic_qos));

    std::weak_ptr<Impl> weak = impl_;
    impl_->goal_service = node->template create_service<GoalService>(
      prefix + "send_goal",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename GoalService::Request> request) {
        if (auto impl = weak.lock()) {
          impl->HandleGoalRequest(*header, request);
        }
      },
      options.goal_service_qos, group);
    impl_->cancel_service = node->template create_service<CancelService>(
      prefix + "cancel_goal",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename CancelService::Request> request) {
        if (auto impl = weak.lock()) {
          impl->HandleCancelRequest(*header, *request);
        }
      },
      options.cancel_service_qos, group);
    impl_->result_service = node->template create_service<ResultService>(
      prefix + "get_result",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename ResultService::Request> request) {
        if (auto impl = weak.lock()) {
          impl->HandleResultRequest(*header, *request);
        }
      },
      options.result_service_qos, group);
  }

  virtual ~Server() = default;

private:
  using GoalService = typename ActionT::Impl::SendGoalService;
  using ResultService = typename ActionT::Impl::GetResultService;
  using CancelService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using ResultResponse = typename ResultService::Response;
  using GoalHandle = ServerGoalHandle<ActionT>;

  struct Goal
  {
    GoalInfo info;
    std::weak_ptr<GoalHandle> handle;
    // The goal's state until it has a result: a handle ends its goal under the server's lock
    // before it goes, so under that lock this outlives every read of it.
    const GoalHandle * live = nullptr;
    std::shared_ptr<ResultResponse> result;  // set once the goal ended
    std::chrono::steady_clock::time_point ended;
    std::vector<rmw_request_id_t> waiting;  // result requests answered when the goal ends
    uint64_t accepted = 0;  // the goal's place in the order of acceptance
  };

  struct Impl
  {
    void HandleGoalRequest(
      rmw_request_id_t header,
      const std::shared_ptr<typename GoalService::Request> & request)
    {
      const GoalUUID uuid = request->goal_id.uuid;
      // The goal lives inside the request; the alias keeps the request alive with it.
      std::shared_ptr<const typename ActionT::Goal> goal(request, &request->goal);
      bool duplicate = false;
      {
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        duplicate = goals.count(uuid) != 0;
      }
      GoalResponse decision = GoalResponse::REJECT;
      if (duplicate) {
        RCLCPP_ERROR(*logger, "Goal %s already exists, rejected", to_string(uuid).c_str());
      } else {
        decision = handle_goal(uuid, goal);
      }
      typename GoalService::Response response;
      response.accepted = decision != GoalResponse::REJECT;
      if (!response.accepted) {
        goal_service->send_response(header, response);
        return;
      }
      response.stamp = clock->now();

      std::weak_ptr<Impl> weak = self;
      std::shared_ptr<GoalHandle> handle(
        new GoalHandle(
          mutex, uuid, goal,
          [weak](const GoalUUID & id, std::shared_ptr<ResultResponse> result) {
            if (auto impl = weak.lock()) {
              impl->OnTerminalState(id, result);
            }
          },
          [weak](const GoalUUID &) {
            if (auto impl = weak.lock()) {
              impl->PublishStatus();
            }
          },
          [weak](std::shared_ptr<FeedbackMessage> message) {
            if (auto impl = weak.lock()) {
              impl->feedback_publisher->publish(*message);
            }
          }));
      {
        // The answer goes out first, so a client holds the goal before any status of it arrives;
        // the goal is then recorded and started with its acceptance, all under the lock, so a
        // cancel or result request sent on the answer finds the goal recorded and executing.
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        goal_service->send_response(header, response);
        ExpireUnlock();
        Goal & record = goals[uuid];
        record.info.goal_id.uuid = uuid;
        record.info.stamp = response.stamp;
        record.handle = handle;
        record.live = handle.get();
        record.accepted = ++accepted_goals;
        if (decision == GoalResponse::ACCEPT_AND_EXECUTE) {
          handle->_execute();
        }
        PublishStatus();
      }
      handle_accepted(handle);
    }

    void HandleCancelRequest(
      rmw_request_id_t header, const typename CancelService::Request & request)
    {
      typename CancelService::Response response;
      const GoalUUID & wanted = request.goal_info.goal_id.uuid;
      const GoalUUID zero{};
      const bool by_id = wanted != zero;
      const rclcpp::Time stamp(request.goal_info.stamp, clock->get_clock_type());
      const bool by_stamp = stamp.nanoseconds() != 0;
      // The goals a cancel may still move to CANCELING: accepted or executing, not canceling yet.
      const auto cancelable = [](const Goal & goal) {
          return !goal.result && goal.live != nullptr && !goal.live->is_canceling();
        };
      // Humble rcl_action/src/rcl_action/action_server.c:734-785: an id alone selects that goal
      // (ERROR_UNKNOWN_GOAL_ID, ERROR_GOAL_TERMINATED when it is no longer cancelable); "all", a
      // stamp, or an id beside a stamp selects every cancelable goal they name with ERROR_NONE,
      // none at all included.
      std::vector<std::shared_ptr<GoalHandle>> selected;
      {
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        ExpireUnlock();
        if (by_id && !by_stamp) {
          auto found = goals.find(wanted);
          if (found == goals.end()) {
            response.return_code = CancelService::Response::ERROR_UNKNOWN_GOAL_ID;
          } else if (!cancelable(found->second)) {
            response.return_code = CancelService::Response::ERROR_GOAL_TERMINATED;
          } else if (auto handle = found->second.handle.lock()) {
            response.return_code = CancelService::Response::ERROR_NONE;
            selected.push_back(handle);
          }
        } else {
          response.return_code = CancelService::Response::ERROR_NONE;
          // In the order of acceptance: Humble rcl_action action_server.c
          // rcl_action_process_cancel_request walks `action_server->impl->goal_handles[i]`.
          std::vector<std::pair<uint64_t, std::shared_ptr<GoalHandle>>> named_goals;
          for (auto & entry : goals) {
            const bool named = !by_stamp ||
              rclcpp::Time(entry.second.info.stamp, clock->get_clock_type()) <= stamp ||
              entry.first == wanted;
            if (!named || !cancelable(entry.second)) {
              continue;
            }
            if (auto handle = entry.second.handle.lock()) {
              named_goals.emplace_back(entry.second.accepted, std::move(handle));
            }
          }
          std::sort(named_goals.begin(), named_goals.end(),
            [](const auto & a, const auto & b) {return a.first < b.first;});
          for (auto & named_goal : named_goals) {
            selected.push_back(std::move(named_goal.second));
          }
        }
      }
      for (const auto & handle : selected) {
        if (handle_cancel(handle) != CancelResponse::ACCEPT) {
          continue;
        }
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        try {
          handle->_cancel_goal();
        } catch (const rclcpp::exceptions::RCLError &) {
          continue;  // ended while the callback decided
        }
        auto it = goals.find(handle->get_goal_id());
        if (it != goals.end()) {
          response.goals_canceling.push_back(it->second.info);
        }
      }
      // Rejected only when goals were selected and the callback refused every one: Humble
      // rclcpp_action/src/server.cpp:562
      if (!selected.empty() && response.goals_canceling.empty()) {
        response.return_code = CancelService::Response::ERROR_REJECTED;
      }
      if (!response.goals_canceling.empty()) {
        PublishStatus();
      }
      cancel_service->send_response(header, response);
    }

    void HandleResultRequest(
      rmw_request_id_t header, const typename ResultService::Request & request)
    {
      std::shared_ptr<ResultResponse> result;
      {
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        ExpireUnlock();
        auto found = goals.find(request.goal_id.uuid);
        if (found == goals.end()) {
          result = std::make_shared<ResultResponse>();
          result->status = GoalStatus::STATUS_UNKNOWN;
        } else if (found->second.result) {
          result = found->second.result;
        } else {
          found->second.waiting.push_back(header);
          return;
        }
      }
      result_service->send_response(header, *result);
    }

    // Called by the goal's handle with the server's lock held, right after its final change.
    void OnTerminalState(const GoalUUID & uuid, const std::shared_ptr<ResultResponse> & result)
    {
      std::lock_guard<std::recursive_mutex> lock(*mutex);
      auto found = goals.find(uuid);
      if (found == goals.end()) {
        return;
      }
      found->second.result = result;
      found->second.live = nullptr;
      found->second.ended = std::chrono::steady_clock::now();
      std::vector<rmw_request_id_t> waiting;
      waiting.swap(found->second.waiting);
      PublishStatus();
      for (auto & header : waiting) {
        result_service->send_response(header, *result);
      }
    }

    // Published under the lock, so two messages go out in the order of the states they carry.
    void PublishStatus()
    {
      std::lock_guard<std::recursive_mutex> lock(*mutex);
      GoalStatusMessage message;
      for (const auto & entry : goals) {
        GoalStatus status;
        status.goal_info = entry.second.info;
        status.status =
          entry.second.result ? entry.second.result->status : entry.second.live->state();
        message.status_list.push_back(status);
      }
      status_publisher->publish(message);
    }

    // Finished goals are kept for the result time-out so late result requests are answered.
    void ExpireUnlock()
    {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = goals.begin(); it != goals.end(); ) {
        const bool expired = it->second.result && it->second.waiting.empty() &&
          now - it->second.ended > result_timeout;
        it = expired ? goals.erase(it) : std::next(it);
      }
    }

    std::weak_ptr<Impl> self;
    std::shared_ptr<rclcpp::Logger> logger;
    rclcpp::Clock::SharedPtr clock;
    std::chrono::nanoseconds result_timeout{0};
    GoalCallback handle_goal;
    CancelCallback handle_cancel;
    AcceptedCallback handle_accepted;
    typename rclcpp::Service<GoalService>::SharedPtr goal_service;
    typename rclcpp::Service<CancelService>::SharedPtr cancel_service;
    typename rclcpp::Service<ResultService>::SharedPtr result_service;
    typename rclcpp::Publisher<FeedbackMessage>::SharedPtr feedback_publisher;
    typename rclcpp::Publisher<GoalStatusMessage>::SharedPtr status_publisher;
    // Shared with the goals' handles, which may outlive the server.
    const std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    std::map<GoalUUID, Goal> goals;
    uint64_t accepted_goals = 0;  // goals accepted so far
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_HPP_
