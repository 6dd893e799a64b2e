// A service server whose behaviour a test scripts: answer at once, answer after a delay, answer
// when the test releases the held requests, never answer, or be absent; a plan may also pick,
// request by request, which to hold, which to drop and which to answer twice. Every request is
// recorded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "support/ros/delayed_runner.h"
#include "support/ros/wait.h"

namespace velkaron_test {

template <class SrvT>
class ScriptedService {
 public:
  using Request = typename SrvT::Request;
  using Response = typename SrvT::Response;
  using Handler = std::function<Response(const Request&)>;

  // Present and answering with a default response.
  template <class NodeT>
  ScriptedService(const std::shared_ptr<NodeT>& node, const std::string& name)
      : state_(std::make_shared<State>()) {
    std::weak_ptr<NodeT> weak_node = node;
    // Held weakly: the delayed runner may drop the last hold on the service, and the state
    // (with the runner in it) must not go with it on the runner's own thread.
    std::weak_ptr<State> weak = state_;
    create_ = [weak_node, name, weak]() -> ServicePtr {
      auto node = weak_node.lock();
      if (!node) return nullptr;
      return node->template create_service<SrvT>(
          name, [weak](std::shared_ptr<rclcpp::Service<SrvT>> service,
                       std::shared_ptr<rmw_request_id_t> header,
                       std::shared_ptr<Request> request) {
            if (auto state = weak.lock()) state->Handle(service, *header, *request);
          });
    };
    make_probe_ = [weak_node, name]() -> std::shared_ptr<rclcpp::Client<SrvT>> {
      auto node = weak_node.lock();
      if (!node) return nullptr;
      return node->template create_client<SrvT>(name);
    };
    Answer(Response());
    Restore();
  }

  void Answer(const Response& response) {
    AnswerWith([response](const Request&) { return response; });
  }
  void AnswerWith(Handler handler) { state_->Set(std::move(handler), Delay::zero(), true); }
  void AnswerAfter(std::chrono::milliseconds delay, const Response& response) {
    state_->Set([response](const Request&) { return response; }, delay, true);
  }
  // Requests are recorded and dropped; the caller waits in vain.
  void NeverAnswer() { state_->Set(nullptr, Delay::zero(), false); }
  // Requests are recorded and held until Release, which answers them with `response`.
  void HoldAnswers(const Response& response) {
    state_->Set([response](const Request&) { return response; }, Delay::zero(), true, true);
  }
  // How one request is answered, as a plan decides from the request.
  enum class Plan {
    kAnswer,  // as the script says
    kHold,    // held until Release or ReleaseHeld (answered late, after the caller gave up)
    kDrop,    // never answered
    kTwice,   // answered, and the same answer sent once more
  };
  using Planner = std::function<Plan(const Request&)>;
  // Picks the plan of every later request; an empty planner answers as the script says.
  void PlanWith(Planner planner) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->planner = std::move(planner);
  }
  // Requests held now (by HoldAnswers or by a plan) and not yet answered.
  size_t HeldCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held.size();
  }

  // Answers every held request and answers later ones at once.
  void Release() { AnswerHeld(false); }
  // Answers the requests held so far and goes on holding later ones.
  void ReleaseHeld() { AnswerHeld(true); }

  // The service disappears from the graph (requests sent meanwhile are lost) and comes back.
  // Returns once the server has left the graph: an executor thread that has just sent a reply
  // may still hold it for a moment.
  void Remove() {
    service_.reset();
    if (auto probe = make_probe_()) {
      WaitUntil([&probe] { return !probe->service_is_ready(); });
    }
  }
  void Restore() {
    if (!service_) service_ = create_();
  }

  std::vector<Request> Requests() const { return state_->requests.Get(); }
  size_t RequestCount() const { return Requests().size(); }
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const {
    return state_->requests.WaitFor(
        [count](const std::vector<Request>& all) { return all.size() >= count; }, timeout);
  }

 private:
  using Delay = std::chrono::milliseconds;

  void AnswerHeld(bool keep_holding) {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->holding = keep_holding;
      held.swap(state_->held);
    }
    for (auto& answer : held) state_->runner.RunNow(std::move(answer));
  }
  using ServicePtr = std::shared_ptr<rclcpp::Service<SrvT>>;

  // Shared with the service callback, which may run while the fake goes away.
  struct State {
    void Set(Handler new_handler, Delay new_delay, bool new_answering, bool new_holding = false) {
      std::lock_guard<std::mutex> lock(mutex);
      handler = std::move(new_handler);
      delay = new_delay;
      answering = new_answering;
      holding = new_holding;
    }

    // The script is read before the request is recorded: a test that changes the script once
    // it saw a request (WaitForRequests) changes how later requests are answered, never that one.
    void Handle(const ServicePtr& service, rmw_request_id_t header, const Request& request) {
      Handler current;
      Delay current_delay;
      bool current_answering;
      bool current_holding;
      Planner current_planner;
      {
        std::lock_guard<std::mutex> lock(mutex);
        current_answering = answering;
        current_holding = holding;
        current = handler;
        current_delay = delay;
        current_planner = planner;
      }
      const Plan plan = current_planner ? current_planner(request) : Plan::kAnswer;
      if (plan == Plan::kDrop) {
        requests.Update([&](std::vector<Request>& all) { all.push_back(request); });
        return;
      }
      if (plan != Plan::kAnswer && current) {
        HandlePlanned(service, header, request, plan, current);
        return;
      }
      // A held request is recorded once it is held, so a test that saw it can release it.
      if (!current_holding) {
        requests.Update([&](std::vector<Request>& all) { all.push_back(request); });
      }
      if (!current_answering) return;
      auto response = std::make_shared<Response>(current(request));
      std::weak_ptr<rclcpp::Service<SrvT>> weak_service = service;
      std::function<void()> send = [weak_service, header, response]() mutable {
        if (auto service = weak_service.lock()) service->send_response(header, *response);
      };
      if (current_holding) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (holding) {
            held.push_back(std::move(send));
            send = nullptr;
          }
        }
        requests.Update([&](std::vector<Request>& all) { all.push_back(request); });
        if (send) runner.RunNow(std::move(send));
        return;
      }
      if (current_delay == Delay::zero()) {
        service->send_response(header, *response);
        return;
      }
      runner.RunAfter(current_delay, std::move(send));
    }

    // A planned hold is kept until released whatever the script says; a planned second answer
    // goes right after the first.
    void HandlePlanned(const ServicePtr& service, rmw_request_id_t header, const Request& request,
                       Plan plan, const Handler& current) {
      auto response = std::make_shared<Response>(current(request));
      std::weak_ptr<rclcpp::Service<SrvT>> weak_service = service;
      std::function<void()> send = [weak_service, header, response]() mutable {
        if (auto service = weak_service.lock()) service->send_response(header, *response);
      };
      if (plan == Plan::kHold) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          held.push_back(std::move(send));
        }
        requests.Update([&](std::vector<Request>& all) { all.push_back(request); });
        return;
      }
      requests.Update([&](std::vector<Request>& all) { all.push_back(request); });
      send();
      send();
    }

    mutable std::mutex mutex;
    Handler handler;
    Planner planner;
    Delay delay{0};
    bool answering = true;
    // Answers waiting for Release.
    bool holding = false;
    std::vector<std::function<void()>> held;
    Watched<std::vector<Request>> requests;
    DelayedRunner runner;
  };

  std::shared_ptr<State> state_;
  std::function<ServicePtr()> create_;
  std::function<std::shared_ptr<rclcpp::Client<SrvT>>()> make_probe_;
  ServicePtr service_;
};

}  // namespace velkaron_test
