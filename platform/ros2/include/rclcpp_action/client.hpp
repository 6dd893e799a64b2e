#ifndef RCLCPP_ACTION__CLIENT_HPP_
#define RCLCPP_ACTION__CLIENT_HPP_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/qos.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// What every action client has whatever its action type.
class ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  /// The parts of an action client, as passed to an on-ready callback.
  enum class EntityType : std::size_t
  {
    GoalClient,
    ResultClient,
    CancelClient,
    FeedbackSubscription,
    StatusSubscription,
  };

  virtual ~ClientBase();

  /// Whether the server's goal, result and cancel services are all there.
  virtual bool action_server_is_ready() const = 0;

  /// Waits until the server is ready; a negative time-out waits without end.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_action_server_nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  /// Called with (1, EntityType) whenever a response or message for this client arrives.
  /// Once set or clear returns, the callback it replaced runs no more, unless it is called from
  /// inside that callback, or that callback is itself inside a set or clear on another thread.
  /// Destroying the client clears it. What the callback throws is logged as an error and the
  /// message goes on to be handled. \throws std::invalid_argument for an empty callback.
  void set_on_ready_callback(std::function<void(size_t, int)> callback);
  void clear_on_ready_callback();

protected:
  // Shared with the client's callbacks, which may outlive the client object by a moment.
  class ReadyNotifier
  {
public:
    // Waits for calls of the replaced callback on other threads to end, except those waiting
    // inside a set or clear of their own.
    void Set(std::function<void(size_t, int)> callback);
    void Notify(EntityType entity);

private:
    struct Call
    {
      std::thread::id thread;
      uint64_t generation;  // of the callback it runs
      int setting;  // how many set or clear calls it is inside of, waiting for other calls
    };

    void EndCall(const Call & call);
    void MarkSettingUnlock(std::thread::id thread, int step);

    std::mutex mutex_;
    std::condition_variable call_ended_;
    std::function<void(size_t, int)> callback_;
    uint64_t generation_ = 0;  // raised by each Set
    std::vector<Call> calls_;  // running now
  };

  ClientBase();

  virtual bool wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout) = 0;

  const std::shared_ptr<ReadyNotifier> ready_notifier_;
};

/// An action client over the in-process graph: three service clients and two subscriptions.
/// Responses, feedback and results are handled on executor threads; the client's methods may be
/// called from any thread.
template<typename ActionT>
class Client : public ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Client<ActionT>)

  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void (typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;
  using CancelRequest = typename ActionT::Impl::CancelGoalService::Request;
  using CancelResponse = typename ActionT::Impl::CancelGoalService::Response;
  using CancelCallback = std::function<void (typename CancelResponse::SharedPtr)>;

  struct SendGoalOptions
  {
    SendGoalOptions()
    : goal_response_callback(nullptr), feedback_callback(nullptr), result_callback(nullptr) {}

    /// Called with the goal handle, or with nullptr when the server rejected the goal.
    GoalResponseCallback goal_response_callback;
    FeedbackCallback feedback_callback;
    /// When set, the result is requested as soon as the goal is accepted.
    ResultCallback result_callback;
  };

  /// Made through rclcpp_action::create_client.
  template<typename NodeT>
  Client(
    NodeT && node, const std::string & action_name, rclcpp::CallbackGroup::SharedPtr group,
    const rcl_action_client_options_t & options)
  : impl_(std::make_shared<Impl>(node->get_logger()))
  {
    impl_->self = impl_;
    impl_->ready_notifier = ready_notifier_;
    // The action's name is resolved and remapped as a topic's; its services and topics follow.
    const std::string prefix =
      rclcpp::node_interfaces::get_node_topics_interface(node)->resolve_topic_name(action_name) +
      "/_action/";
    impl_->goal_client = node->template create_client<GoalService>(
      prefix + "send_goal", options.goal_service_qos, group);
    impl_->result_client = node->template create_client<ResultService>(
      prefix + "get_result", options.result_service_qos, group);
    impl_->cancel_client = node->template create_client<CancelService>(
      prefix + "cancel_goal", options.cancel_service_qos, group);

    rclcpp::SubscriptionOptions subscription_options;
    subscription_options.callback_group = group;
    std::weak_ptr<Impl> weak = impl_;
    impl_->feedback_subscription = node->template create_subscription<FeedbackMessage>(
      prefix + "feedback",
      rclcpp::QoS(
        rclcpp::QoSInitialization::from_rmw(options.feedback_topic_qos),
        options.feedback_topic_qos),
      [weak](std::shared_ptr<const FeedbackMessage> message) {
        if (auto impl = weak.lock()) {
          impl->HandleFeedback(*message);
        }
      },
      subscription_options);
    impl_->status_subscription = node->template create_subscription<GoalStatusMessage>(
      prefix + "status",
      rclcpp::QoS(
        rclcpp::QoSInitialization::from_rmw(options.status_topic_qos),
        options.status_topic_qos),
      [weak](std::shared_ptr<const GoalStatusMessage> message) {
        if (auto impl = weak.lock()) {
          impl->HandleStatus(*message);
        }
      },
      subscription_options);
  }

  /// Invalidates the goal handles still known: their status becomes unknown and their result
  /// futures hold UnawareGoalHandleError.
  virtual ~Client()
  {
    std::map<GoalUUID, typename GoalHandle::WeakPtr> handles;
    {
      std::lock_guard<std::mutex> lock(impl_->goal_handles_mutex);
      impl_->going = true;
      handles.swap(impl_->goal_handles);
    }
    for (auto & entry : handles) {
      if (auto handle = entry.second.lock()) {
        handle->invalidate(exceptions::UnawareGoalHandleError());
      }
    }
  }

  bool action_server_is_ready() const override
  {
    return impl_->goal_client->service_is_ready() && impl_->result_client->service_is_ready() &&
           impl_->cancel_client->service_is_ready();
  }

  /// Sends a goal. The future holds the goal handle once the server answered (nullptr when it
  /// rejected the goal); the options' callbacks are called on an executor thread.
  std::shared_future<typename GoalHandle::SharedPtr>
  async_send_goal(const Goal & goal, const SendGoalOptions & options = SendGoalOptions())
  {
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future(promise->get_future());
    auto request = std::make_shared<typename GoalService::Request>();
    request->goal_id.uuid = generate_goal_uuid();
    request->goal = goal;
    impl_->ForgetDroppedHandles();
    impl_->AwaitAnswer(request->goal_id.uuid);
    std::weak_ptr<Impl> weak = impl_;
    impl_->goal_client->async_send_request(
      request,
      [weak, request, options, promise](typename GoalClient::SharedFuture response_future) {
        auto impl = weak.lock();
        if (!impl) {
          return;
        }
        impl->ready_notifier->Notify(EntityType::GoalClient);
        impl->HandleGoalResponse(*request, response_future.get(), options, *promise);
      });
    return future;
  }

  /// Replaces the result callback (when one is given) and requests the result if that was not
  /// done yet. \throws exceptions::UnknownGoalHandleError for a goal this client no longer
  /// tracks, exceptions::UnawareGoalHandleError for an invalidated handle.
  std::shared_future<WrappedResult>
  async_get_result(
    typename GoalHandle::SharedPtr goal_handle, ResultCallback result_callback = nullptr)
  {
    impl_->CheckKnown(goal_handle);
    if (auto error = goal_handle->invalidate_exception()) {
      std::rethrow_exception(error);
    }
    if (result_callback) {
      goal_handle->set_result_callback(std::move(result_callback));
    }
    Impl::MakeResultAware(impl_, goal_handle);
    return goal_handle->async_result();
  }

  /// Asks the server to cancel one goal. \throws exceptions::UnknownGoalHandleError
  std::shared_future<typename CancelResponse::SharedPtr>
  async_cancel_goal(
    typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr)
  {
    impl_->CheckKnown(goal_handle);
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
    return AsyncCancel(request, std::move(cancel_callback));
  }

  /// Asks the server to cancel every goal.
  std::shared_future<typename CancelResponse::SharedPtr>
  async_cancel_all_goals(CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    return AsyncCancel(request, std::move(cancel_callback));
  }

  /// Asks the server to cancel the goals accepted at or before \p stamp.
  std::shared_future<typename CancelResponse::SharedPtr>
  async_cancel_goals_before(
    const rclcpp::Time & stamp, CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.stamp = stamp;
    return AsyncCancel(request, std::move(cancel_callback));
  }

protected:
  bool wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout) override
  {
    if (timeout < std::chrono::nanoseconds::zero()) {
      return impl_->goal_client->wait_for_service(timeout) &&
             impl_->result_client->wait_for_service(timeout) &&
             impl_->cancel_client->wait_for_service(timeout);
    }
    const auto deadline = rclcpp::detail::DeadlineAfter(timeout);
    auto remaining = [deadline] {
        return std::max(
          std::chrono::nanoseconds::zero(),
          std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now()));
      };
    return impl_->goal_client->wait_for_service(remaining()) &&
           impl_->result_client->wait_for_service(remaining()) &&
           impl_->cancel_client->wait_for_service(remaining());
  }

private:
  using GoalService = typename ActionT::Impl::SendGoalService;
  using ResultService = typename ActionT::Impl::GetResultService;
  using CancelService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using GoalClient = rclcpp::Client<GoalService>;
  using ResultClient = rclcpp::Client<ResultService>;
  using CancelClient = rclcpp::Client<CancelService>;

  // Everything the executor callbacks touch; they hold it weakly.
  struct Impl
  {
    explicit Impl(const rclcpp::Logger & a_logger)
    : logger(a_logger) {}

    void HandleGoalResponse(
      const typename GoalService::Request & request,
      const typename GoalService::Response::SharedPtr & response,
      const SendGoalOptions & options,
      std::promise<typename GoalHandle::SharedPtr> & promise)
    {
      if (!response || !response->accepted) {
        {
          std::lock_guard<std::mutex> lock(goal_handles_mutex);
          awaited.erase(request.goal_id.uuid);
        }
        promise.set_value(nullptr);
        if (options.goal_response_callback) {
          options.goal_response_callback(nullptr);
        }
        return;
      }
      GoalInfo info;
      info.goal_id.uuid = request.goal_id.uuid;
      info.stamp = response->stamp;
      // The constructor is private to the client.
      typename GoalHandle::SharedPtr handle(
        new GoalHandle(info, options.feedback_callback, options.result_callback));
      bool client_going = false;
      {
        std::lock_guard<std::mutex> lock(goal_handles_mutex);
        // Set before the handle is known, so no later status is overwritten by it.
        auto early = awaited.find(handle->get_goal_id());
        if (early != awaited.end()) {
          if (early->second != GoalStatus::STATUS_UNKNOWN) {
            handle->set_status(early->second);
          }
          awaited.erase(early);
        }
        client_going = going;
        if (!client_going) {
          goal_handles[handle->get_goal_id()] = handle;
        }
      }
      // Aware before anyone sees the handle; requested only after the response callback ran,
      // so the result callback never comes first.
      const bool request_result = options.result_callback && !handle->set_result_awareness(true);
      if (client_going) {
        // The client was destroyed while the server answered: the handle is born invalidated,
        // as the destructor left every other one, and the gone client calls back no more for it.
        handle->invalidate(exceptions::UnawareGoalHandleError());
        promise.set_value(handle);
        return;
      }
      promise.set_value(handle);
      if (options.goal_response_callback) {
        options.goal_response_callback(handle);
      }
      if (request_result) {
        RequestResult(shared_from_impl(), handle);
      }
    }

    void HandleFeedback(const FeedbackMessage & message)
    {
      ready_notifier->Notify(EntityType::FeedbackSubscription);
      typename GoalHandle::SharedPtr handle = Find(message.goal_id.uuid);
      if (!handle) {
        RCLCPP_DEBUG(logger, "Received feedback for unknown goal. Ignoring...");
        return;
      }
      if (!handle->is_feedback_aware()) {
        return;
      }
      handle->call_feedback_callback(handle, std::make_shared<const Feedback>(message.feedback));
    }

    void HandleStatus(const GoalStatusMessage & message)
    {
      ready_notifier->Notify(EntityType::StatusSubscription);
      for (const auto & status : message.status_list) {
        const GoalUUID & goal_id = status.goal_info.goal_id.uuid;
        if (KeepIfAwaited(goal_id, status.status)) {
          continue;
        }
        typename GoalHandle::SharedPtr handle = Find(goal_id);
        if (!handle) {
          RCLCPP_DEBUG(logger, "Received status for unknown goal. Ignoring...");
          continue;
        }
        // Kept after a final status too: its result may still be asked for, and the goal is
        // forgotten when the result arrives.
        handle->set_status(status.status);
      }
    }

    // Sends the result request once per goal.
    static void MakeResultAware(
      const std::shared_ptr<Impl> & impl, const typename GoalHandle::SharedPtr & handle)
    {
      if (!handle->set_result_awareness(true)) {
        RequestResult(impl, handle);
      }
    }

    // The pending request keeps the handle alive until the result is in.
    static void RequestResult(
      const std::shared_ptr<Impl> & impl, const typename GoalHandle::SharedPtr & handle)
    {
      auto request = std::make_shared<typename ResultService::Request>();
      request->goal_id.uuid = handle->get_goal_id();
      std::weak_ptr<Impl> weak = impl;
      impl->result_client->async_send_request(
        request,
        [weak, handle](typename ResultClient::SharedFuture future) {
          if (auto impl = weak.lock()) {
            impl->RunReadyMessages();
            impl->ready_notifier->Notify(EntityType::ResultClient);
          }
          auto response = future.get();
          WrappedResult wrapped;
          wrapped.goal_id = handle->get_goal_id();
          wrapped.code = static_cast<ResultCode>(response->status);
          wrapped.result = std::make_shared<typename ActionT::Result>(response->result);
          // Forgotten only after the result callback ran: it may still ask about its own goal.
          handle->set_result(wrapped);
          if (auto impl = weak.lock()) {
            std::lock_guard<std::mutex> lock(impl->goal_handles_mutex);
            impl->goal_handles.erase(wrapped.goal_id);
          }
        });
    }

    // The server publishes a goal's feedback and status before it answers for its result, and
    // this client takes its parts in that order: feedback, status, then responses. What the two
    // subscriptions hold when a result comes in is therefore handled before the result.
    void RunReadyMessages()
    {
      RunReady(*feedback_subscription);
      RunReady(*status_subscription);
    }

    // Only what was queued already: with a kept-last history at most a queue's worth, so a busy
    // publisher cannot hold the result back.
    static void RunReady(rclcpp::SubscriptionBase & subscription)
    {
      const rmw_qos_profile_t qos = subscription.get_actual_qos().get_rmw_qos_profile();
      const size_t limit = qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL ?
        std::numeric_limits<size_t>::max() : std::max<size_t>(qos.depth, 1);
      rclcpp::detail::TakenWork work;
      auto wake_at = rclcpp::detail::Executable::SteadyTime::max();
      for (size_t n = 0; n < limit && subscription.TakeReady(work, wake_at); ++n) {
        subscription.ExecuteTaken(work);
        work = rclcpp::detail::TakenWork();
      }
    }

    void CheckKnown(const typename GoalHandle::SharedPtr & handle)
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex);
      if (!handle || goal_handles.count(handle->get_goal_id()) == 0) {
        throw exceptions::UnknownGoalHandleError();
      }
    }

    // The goal is sent: a status that comes before the server's answer is kept for its handle.
    void AwaitAnswer(const GoalUUID & goal_id)
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex);
      awaited[goal_id] = GoalStatus::STATUS_UNKNOWN;
    }

    // A status of a goal still awaiting its answer is kept, the latest over earlier ones, and
    // given to the handle when the answer comes (the two may travel apart). False when the goal
    // is not awaited.
    bool KeepIfAwaited(const GoalUUID & goal_id, int8_t status)
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex);
      auto early = awaited.find(goal_id);
      if (early == awaited.end()) {
        return false;
      }
      early->second = status;
      return true;
    }

    typename GoalHandle::SharedPtr Find(const GoalUUID & goal_id)
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex);
      auto it = goal_handles.find(goal_id);
      if (it == goal_handles.end()) {
        return nullptr;
      }
      auto handle = it->second.lock();
      if (!handle) {
        goal_handles.erase(it);
      }
      return handle;
    }

    // Goals whose handles nobody holds any more can get neither feedback nor results.
    void ForgetDroppedHandles()
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex);
      for (auto it = goal_handles.begin(); it != goal_handles.end(); ) {
        it = it->second.expired() ? goal_handles.erase(it) : std::next(it);
      }
    }

    std::shared_ptr<Impl> shared_from_impl() {return self.lock();}

    rclcpp::Logger logger;
    std::weak_ptr<Impl> self;
    std::shared_ptr<ReadyNotifier> ready_notifier;
    typename GoalClient::SharedPtr goal_client;
    typename ResultClient::SharedPtr result_client;
    typename CancelClient::SharedPtr cancel_client;
    typename rclcpp::Subscription<FeedbackMessage>::SharedPtr feedback_subscription;
    typename rclcpp::Subscription<GoalStatusMessage>::SharedPtr status_subscription;
    std::mutex goal_handles_mutex;
    std::map<GoalUUID, typename GoalHandle::WeakPtr> goal_handles;
    // Goals sent and not yet answered, with the latest status heard for each (unknown: none).
    std::map<GoalUUID, int8_t> awaited;
    bool going = false;  // the client object is being destroyed; guarded as goal_handles
  };

  std::shared_future<typename CancelResponse::SharedPtr>
  AsyncCancel(std::shared_ptr<CancelRequest> request, CancelCallback cancel_callback)
  {
    auto promise = std::make_shared<std::promise<typename CancelResponse::SharedPtr>>();
    std::shared_future<typename CancelResponse::SharedPtr> future(promise->get_future());
    std::weak_ptr<Impl> weak = impl_;
    impl_->cancel_client->async_send_request(
      request,
      [weak, cancel_callback, promise](typename CancelClient::SharedFuture response_future) {
        if (auto impl = weak.lock()) {
          impl->ready_notifier->Notify(EntityType::CancelClient);
        }
        auto response = response_future.get();
        promise->set_value(response);
        if (cancel_callback) {
          cancel_callback(response);
        }
      });
    return future;
  }

  std::shared_ptr<Impl> impl_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_HPP_
