// An action server whose behaviour a test scripts: accept or reject goals, publish feedback,
// end goals as succeeded or aborted (at once, after a delay, or when the test says), accept or
// refuse cancel requests and take its time to wind a goal down. The answer to a goal or cancel
// request can be delayed or withheld (the server's callback holds its thread meanwhile), and a
// cancel request can end the goal before it is answered. Goals and cancel requests are
// recorded.
//
// A withheld answer waits for ReleaseResponses() (or at most kWithholdLimit): a test that
// withholds answers releases them before its executor stops. The answer to one cancel request,
// by its number, can be held on its own until ReleaseCancel; a server that answers concurrently
// answers the later requests meanwhile.
//
// Stepped (DelayedRunner::Mode::kStepped), the server has no thread of its own: the goals' ends,
// feedback and cancel reports it scripts wait for the test's RunPending, and its answers to goal
// and cancel requests go out when the test spins the server's node. A stepped server neither
// delays nor withholds those answers (that would hold the test's thread).
//
// With `forget_goals` the server forgets each goal as soon as it has accepted it, as a server that
// restarted does: the goal's result comes with status unknown (0) and a cancel is answered with
// an unknown goal id.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "support/ros/delayed_runner.h"
#include "support/ros/wait.h"

namespace velkaron_test {

template <class ActionT>
class ScriptedActionServer {
 public:
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = rclcpp_action::ServerGoalHandle<ActionT>;

  enum class Outcome { kSucceed, kAbort, kHold };

  struct Script {
    bool accept = true;
    // Published in order right after the goal is accepted, which may be before the client
    // knows the goal; PublishFeedback reaches a goal the client already holds.
    std::vector<Feedback> feedback;
    Outcome outcome = Outcome::kSucceed;
    Result result;  // of the succeeded or aborted goal
    std::chrono::milliseconds result_delay{0};
    bool accept_cancel = true;
    Result cancel_result;
    std::chrono::milliseconds cancel_delay{0};  // from accepting a cancel to reporting canceled
    // False: a cancel is taken and the goal never ends on it (a server that lost the result);
    // a later cancel of the goal, which the server is cancelling already, is refused.
    bool end_on_cancel = true;
    // How long the goal and cancel answers are held back; withheld ones wait for the release.
    std::chrono::milliseconds goal_response_delay{0};
    bool withhold_goal_response = false;
    std::chrono::milliseconds cancel_response_delay{0};
    bool withhold_cancel_response = false;
    // A cancel request first ends the goal as `cancel_finish_outcome` says (with
    // `cancel_result`), then is answered (refused: the goal has ended), so the result reaches the
    // client before the cancel answer.
    bool finish_before_cancel_answer = false;
    Outcome cancel_finish_outcome = Outcome::kSucceed;
    bool forget_goals = false;
    // The numbers (the first is 1) of the cancel requests whose answers wait for ReleaseCancel
    // (or ReleaseResponses); each is answered as the script stood when it came.
    std::vector<size_t> held_cancels;
    // Requests are answered concurrently (a reentrant callback group): a held answer holds no
    // other request's. A change makes the server anew.
    bool answer_concurrently = false;
  };

  static constexpr std::chrono::seconds kWithholdLimit{60};

  template <class NodeT>
  ScriptedActionServer(const std::shared_ptr<NodeT>& node, const std::string& name,
                       Script script = Script(),
                       DelayedRunner::Mode mode = DelayedRunner::Mode::kThread)
      : state_(std::make_shared<State>(mode)) {
    state_->script = std::move(script);
    std::weak_ptr<NodeT> weak_node = node;
    std::weak_ptr<State> weak = state_;
    create_ = [weak_node, name, weak]() -> ServerPtr {
      auto node = weak_node.lock();
      auto state = weak.lock();
      if (!node || !state) return nullptr;
      // The node holds its groups weakly: the server's is kept with the script's state.
      state->group = state->Current().answer_concurrently
                         ? node->create_callback_group(rclcpp::CallbackGroupType::Reentrant)
                         : nullptr;
      const auto group = state->group;
      return rclcpp_action::create_server<ActionT>(
          node, name,
          [weak](const rclcpp_action::GoalUUID&, std::shared_ptr<const Goal> goal) {
            auto state = weak.lock();
            return state ? state->OnGoal(*goal) : rclcpp_action::GoalResponse::REJECT;
          },
          [weak](std::shared_ptr<GoalHandle> handle) {
            auto state = weak.lock();
            return state ? state->OnCancel(handle) : rclcpp_action::CancelResponse::REJECT;
          },
          [weak](std::shared_ptr<GoalHandle> handle) {
            if (auto state = weak.lock()) state->OnAccepted(handle);
          },
          rcl_action_server_get_default_options(), group);
    };
    create_forgetful_ = [weak_node, name, weak]() -> std::shared_ptr<Forgetful> {
      auto node = weak_node.lock();
      if (!node) return nullptr;
      return MakeForgetful(node, name, weak);
    };
    make_probe_ = [weak_node, name]() -> std::shared_ptr<rclcpp_action::Client<ActionT>> {
      auto node = weak_node.lock();
      if (!node) return nullptr;
      return rclcpp_action::create_client<ActionT>(node, name);
    };
    Restore();
  }

  ~ScriptedActionServer() { ReleaseResponses(); }

  // A new script; answers withheld from now on wait for a new release. A change of
  // `forget_goals` makes the server anew.
  void SetScript(Script script) {
    const bool forget = script.forget_goals;
    bool anew = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      anew = script.answer_concurrently != state_->script.answer_concurrently;
      state_->script = std::move(script);
      state_->released = false;
    }
    if (anew || forget != static_cast<bool>(forgetful_)) {
      Remove();
      Restore();
    }
  }

  // Every withheld or delayed answer goes out now, and later ones are not held back.
  void ReleaseResponses() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    ++state_->release_generation;
    state_->release.notify_all();
  }

  // The answer to cancel request number `number` (the first is 1), held by the script, goes out.
  void ReleaseCancel(size_t number) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released_cancels.push_back(number);
    state_->release.notify_all();
  }

  // Stepped: what the script has due (ends, feedback, cancel reports) is done now, on the
  // calling thread; what that gives rise to waits for the next call. Returns how many ran.
  size_t RunPending() { return state_->runner.RunPending(); }

  // The server disappears from the graph and comes back. Returns once the server has left the
  // graph: an executor thread that is still in one of its callbacks may hold it for a moment.
  void Remove() {
    server_.reset();
    forgetful_.reset();
    if (auto probe = make_probe_()) {
      WaitUntil([&probe] { return !probe->action_server_is_ready(); });
    }
  }
  void Restore() {
    if (server_ || forgetful_) return;
    if (state_->Current().forget_goals) {
      forgetful_ = create_forgetful_();
    } else {
      server_ = create_();
    }
  }

  // Publishes feedback for every goal still executing.
  void PublishFeedback(const Feedback& feedback) {
    for (const auto& handle : AcceptedHandles()) {
      state_->runner.RunNow([handle, feedback] {
        if (handle->is_executing()) handle->publish_feedback(std::make_shared<Feedback>(feedback));
      });
    }
  }

  // Ends every goal still executing (e.g. held ones) as the test says. Like the feedback and
  // cancel reports below, it reaches every goal accepted so far, also one whose client already
  // holds its handle while the server has yet to hand the goal over (the answer goes out first).
  void SucceedAll(const Result& result) { FinishAll(Outcome::kSucceed, result); }
  void AbortAll(const Result& result) { FinishAll(Outcome::kAbort, result); }
  // Reports canceled every goal whose cancel was accepted (e.g. with a long `cancel_delay`).
  void ReportCanceledAll(const Result& result) {
    for (const auto& handle : AcceptedHandles()) {
      state_->runner.RunNow([handle, result] {
        if (handle->is_canceling()) handle->canceled(std::make_shared<Result>(result));
      });
    }
  }

  std::vector<Goal> Goals() const { return state_->goals.Get(); }
  bool WaitForGoals(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const {
    return state_->goals.WaitFor(
        [count](const std::vector<Goal>& all) { return all.size() >= count; }, timeout);
  }
  size_t CancelRequestCount() const { return state_->cancel_requests.Get(); }
  bool WaitForCancelRequests(size_t count,
                             std::chrono::milliseconds timeout = kDefaultWait) const {
    return state_->cancel_requests.WaitFor([count](size_t n) { return n >= count; }, timeout);
  }
  // Cancel requests answered (their answers on their way), held ones once released.
  bool WaitForCancelAnswers(size_t count,
                            std::chrono::milliseconds timeout = kDefaultWait) const {
    return state_->cancel_answers.WaitFor([count](size_t n) { return n >= count; }, timeout);
  }
  // Handles of the accepted goals, oldest first.
  std::vector<std::shared_ptr<GoalHandle>> Handles() const { return state_->handles.Get(); }

 private:
  using ServerPtr = typename rclcpp_action::Server<ActionT>::SharedPtr;
  using GoalService = typename ActionT::Impl::SendGoalService;
  using ResultService = typename ActionT::Impl::GetResultService;
  using CancelService = typename ActionT::Impl::CancelGoalService;

  // The three services of a server that forgets its goals.
  struct Forgetful {
    typename rclcpp::Service<GoalService>::SharedPtr goal;
    typename rclcpp::Service<ResultService>::SharedPtr result;
    typename rclcpp::Service<CancelService>::SharedPtr cancel;
  };
  struct State;

  template <class NodeT>
  static std::shared_ptr<Forgetful> MakeForgetful(const std::shared_ptr<NodeT>& node,
                                                  const std::string& name,
                                                  std::weak_ptr<State> weak) {
    auto forgetful = std::make_shared<Forgetful>();
    const std::string prefix = name + "/_action/";
    forgetful->goal = node->template create_service<GoalService>(
        prefix + "send_goal",
        [weak](const std::shared_ptr<typename GoalService::Request> request,
               std::shared_ptr<typename GoalService::Response> response) {
          auto state = weak.lock();
          if (!state) return;
          state->goals.Update([&](std::vector<Goal>& all) { all.push_back(request->goal); });
          response->accepted = true;
        });
    forgetful->result = node->template create_service<ResultService>(
        prefix + "get_result",
        [](const std::shared_ptr<typename ResultService::Request>,
           std::shared_ptr<typename ResultService::Response> response) {
          response->status = action_msgs::msg::GoalStatus::STATUS_UNKNOWN;
        });
    forgetful->cancel = node->template create_service<CancelService>(
        prefix + "cancel_goal",
        [weak](const std::shared_ptr<typename CancelService::Request>,
               std::shared_ptr<typename CancelService::Response> response) {
          if (auto state = weak.lock()) state->cancel_requests.Update([](size_t& n) { ++n; });
          response->return_code = CancelService::Response::ERROR_UNKNOWN_GOAL_ID;
        });
    return forgetful;
  }

  struct State {
    explicit State(DelayedRunner::Mode mode) : runner(mode) {}

    rclcpp_action::GoalResponse OnGoal(const Goal& goal) {
      Script current = Current();
      // A goal accepted at once is being handed over from the moment a test can see it
      // (WaitForGoals), so that ending every goal right after reaches it too.
      const bool at_once = current.accept && !current.withhold_goal_response &&
                           current.goal_response_delay == std::chrono::milliseconds::zero();
      if (at_once) handing_over.Update([](size_t& n) { ++n; });
      goals.Update([&](std::vector<Goal>& all) { all.push_back(goal); });
      if (at_once) return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      Hold(current.goal_response_delay, current.withhold_goal_response);
      if (!current.accept) return rclcpp_action::GoalResponse::REJECT;
      handing_over.Update([](size_t& n) { ++n; });
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    }

    // Blocks the server's callback for `delay`, or until released when withheld.
    void Hold(std::chrono::milliseconds delay, bool withhold) {
      if (!withhold && delay == std::chrono::milliseconds::zero()) return;
      std::unique_lock<std::mutex> lock(mutex);
      const auto limit = withhold ? std::chrono::milliseconds(kWithholdLimit) : delay;
      const uint64_t generation = release_generation;
      release.wait_for(lock, limit,
                       [this, generation] { return released || release_generation != generation; });
    }

    // Blocks the callback of cancel request `number` until released, if the script holds it.
    void HoldCancel(const Script& current, size_t number) {
      const auto& held = current.held_cancels;
      if (std::find(held.begin(), held.end(), number) == held.end()) return;
      std::unique_lock<std::mutex> lock(mutex);
      const uint64_t generation = release_generation;
      release.wait_for(lock, std::chrono::milliseconds(kWithholdLimit), [&] {
        return released || release_generation != generation ||
               std::find(released_cancels.begin(), released_cancels.end(), number) !=
                   released_cancels.end();
      });
    }

    rclcpp_action::CancelResponse OnCancel(const std::shared_ptr<GoalHandle>& handle) {
      size_t number = 0;
      cancel_requests.Update([&number](size_t& n) { number = ++n; });
      const Script current = Current();
      HoldCancel(current, number);
      const rclcpp_action::CancelResponse answer = Answer(handle, current);
      cancel_answers.Update([](size_t& n) { ++n; });
      return answer;
    }

    // The answer to a cancel request as `current` scripts it.
    rclcpp_action::CancelResponse Answer(const std::shared_ptr<GoalHandle>& handle,
                                         const Script& current) {
      if (current.finish_before_cancel_answer) {
        Finish(handle, current.cancel_finish_outcome, current.cancel_result);
        Hold(current.cancel_response_delay, current.withhold_cancel_response);
        return rclcpp_action::CancelResponse::REJECT;
      }
      Hold(current.cancel_response_delay, current.withhold_cancel_response);
      if (!current.accept_cancel) return rclcpp_action::CancelResponse::REJECT;
      if (!current.end_on_cancel) return rclcpp_action::CancelResponse::ACCEPT;
      auto result = std::make_shared<Result>(current.cancel_result);
      runner.RunAfter(current.cancel_delay,
                      [this, handle, result] { ReportCanceled(handle, result); });
      return rclcpp_action::CancelResponse::ACCEPT;
    }

    // The server moves the goal to canceling only after this callback returned, and a goal
    // cancelled right after its acceptance may not be executing yet; until then the report waits.
    void ReportCanceled(const std::shared_ptr<GoalHandle>& handle,
                        const std::shared_ptr<Result>& result) {
      if (handle->is_canceling()) {
        handle->canceled(result);
      } else if (handle->is_active()) {
        runner.RunAfter(std::chrono::milliseconds(1),
                        [this, handle, result] { ReportCanceled(handle, result); });
      }
    }

    void OnAccepted(const std::shared_ptr<GoalHandle>& handle) {
      handles.Update(
          [&](std::vector<std::shared_ptr<GoalHandle>>& all) { all.push_back(handle); });
      handing_over.Update([](size_t& n) { if (n > 0) --n; });
      Script current = Current();
      runner.RunNow([handle, current] {
        for (const auto& feedback : current.feedback) {
          handle->publish_feedback(std::make_shared<Feedback>(feedback));
        }
      });
      if (current.outcome == Outcome::kHold) return;
      runner.RunAfter(current.result_delay, [handle, current] {
        Finish(handle, current.outcome, current.result);
      });
    }

    // A goal being canceled is left to the cancel script.
    static void Finish(const std::shared_ptr<GoalHandle>& handle, Outcome outcome,
                       const Result& result) {
      if (!handle->is_executing()) return;
      auto message = std::make_shared<Result>(result);
      if (outcome == Outcome::kSucceed) {
        handle->succeed(message);
      } else if (outcome == Outcome::kAbort) {
        handle->abort(message);
      }
    }

    Script Current() {
      std::lock_guard<std::mutex> lock(mutex);
      return script;
    }

    std::mutex mutex;
    Script script;
    std::condition_variable release;
    bool released = false;
    // Counts the releases, so a hold ends even if a new script came right after its release.
    uint64_t release_generation = 0;
    // The reentrant group of a server answering concurrently.
    rclcpp::CallbackGroup::SharedPtr group;
    // The cancel requests let go by ReleaseCancel, by number.
    std::vector<size_t> released_cancels;
    Watched<std::vector<Goal>> goals;
    Watched<size_t> cancel_requests;
    // Cancel requests whose answer the server's callback has given.
    Watched<size_t> cancel_answers;
    Watched<std::vector<std::shared_ptr<GoalHandle>>> handles;
    // Goals accepted whose handle the server has not handed over yet.
    Watched<size_t> handing_over;
    DelayedRunner runner;
  };

  // The handles of every goal accepted so far, once the server has handed each over.
  std::vector<std::shared_ptr<GoalHandle>> AcceptedHandles() const {
    state_->handing_over.WaitFor([](size_t n) { return n == 0; }, kDefaultWait);
    return Handles();
  }

  void FinishAll(Outcome outcome, const Result& result) {
    for (const auto& handle : AcceptedHandles()) {
      state_->runner.RunNow(
          [handle, outcome, result] { State::Finish(handle, outcome, result); });
    }
  }

  std::shared_ptr<State> state_;
  std::function<ServerPtr()> create_;
  std::function<std::shared_ptr<Forgetful>()> create_forgetful_;
  std::function<std::shared_ptr<rclcpp_action::Client<ActionT>>()> make_probe_;
  ServerPtr server_;
  std::shared_ptr<Forgetful> forgetful_;
};

}  // namespace velkaron_test
