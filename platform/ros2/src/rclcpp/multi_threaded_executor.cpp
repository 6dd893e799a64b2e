#include "rclcpp/executors/multi_threaded_executor.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rclcpp
{
namespace executors
{

MultiThreadedExecutor::MultiThreadedExecutor(
  const rclcpp::ExecutorOptions & options, size_t number_of_threads, bool yield_before_execute,
  std::chrono::nanoseconds timeout)
: rclcpp::Executor(options),
  number_of_threads_(number_of_threads > 0 ? number_of_threads :
    std::max<size_t>(std::thread::hardware_concurrency(), 2u)),
  yield_before_execute_(yield_before_execute),
  next_exec_timeout_(timeout)
{}

MultiThreadedExecutor::~MultiThreadedExecutor() = default;

void MultiThreadedExecutor::spin()
{
  if (spinning.exchange(true)) {
    throw std::runtime_error("spin() called while already spinning");
  }
  SpinningGuard guard(spinning);
  // The pool runs with SIGINT and SIGTERM blocked, so that a process signal lands on the thread
  // that called spin() (waiting here) and a handler never interrupts a thread holding the
  // executor's locks.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < number_of_threads_; ++i) {
    threads.emplace_back([this, i]() {run(i);});
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (auto & thread : threads) {
    thread.join();
  }
}

size_t MultiThreadedExecutor::get_number_of_threads()
{
  return number_of_threads_;
}

void MultiThreadedExecutor::run(size_t this_thread_number)
{
  (void)this_thread_number;
  ReadyWork ready;
  ReleaseOnExit release{*this, ready};
  while (rclcpp::ok(this->context_) && spinning.load()) {
    if (!GetNextExecutable(ready, next_exec_timeout_)) {
      continue;
    }
    if (yield_before_execute_) {
      std::this_thread::yield();
    }
    ExecuteReady(ready);
  }
}

}  // namespace executors
}  // namespace rclcpp
