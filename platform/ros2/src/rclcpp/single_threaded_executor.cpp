#include "rclcpp/executors/single_threaded_executor.hpp"

#include <chrono>
#include <stdexcept>

namespace rclcpp
{
namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options)
: rclcpp::Executor(options)
{}

SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin()
{
  if (spinning.exchange(true)) {
    throw std::runtime_error("spin() called while already spinning");
  }
  SpinningGuard guard(spinning);
  ReadyWork ready;
  ReleaseOnExit release{*this, ready};
  while (rclcpp::ok(this->context_) && spinning.load()) {
    if (GetNextExecutable(ready, std::chrono::nanoseconds(-1))) {
      ExecuteReady(ready);
    }
  }
}

}  // namespace executors
}  // namespace rclcpp
