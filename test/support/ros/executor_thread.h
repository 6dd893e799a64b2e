// Spins a multi-threaded executor on a thread of its own until destroyed; or, stepped, a
// single-threaded executor that only the test's own thread spins (SpinSome), one pass per call.
#pragma once

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "rclcpp/rclcpp.hpp"

namespace velkaron_test {

class ExecutorThread {
 public:
  enum class Mode { kThread, kStepped };

  explicit ExecutorThread(size_t threads = 4, Mode mode = Mode::kThread) {
    if (mode == Mode::kStepped) {
      executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
      return;
    }
    executor_ = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
        rclcpp::ExecutorOptions(), threads);
    std::promise<void> done;
    done_ = done.get_future();
    auto executor = executor_;
    thread_ = std::thread([executor, done = std::move(done)]() mutable {
      try {
        executor->spin();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "executor stopped: %s\n", error.what());
      }
      done.set_value();
    });
  }

  ~ExecutorThread() {
    if (!thread_.joinable()) return;  // stepped
    // A cancel that lands before spin() started would be lost, so repeat it until spin returns.
    do {
      executor_->cancel();
    } while (done_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    thread_.join();
  }

  ExecutorThread(const ExecutorThread&) = delete;
  ExecutorThread& operator=(const ExecutorThread&) = delete;

  template <class NodeT>
  void Add(const std::shared_ptr<NodeT>& node) {
    executor_->add_node(node->get_node_base_interface());
  }
  template <class NodeT>
  void Remove(const std::shared_ptr<NodeT>& node) {
    executor_->remove_node(node->get_node_base_interface());
  }

  rclcpp::Executor& executor() { return *executor_; }

  // Stepped: runs, on the calling thread, every callback ready now (messages, answers, timers
  // due), and returns.
  void SpinSome() { executor_->spin_some(); }

 private:
  std::shared_ptr<rclcpp::Executor> executor_;
  std::future<void> done_;
  std::thread thread_;
};

}  // namespace velkaron_test
