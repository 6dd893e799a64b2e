#ifndef RCLCPP_SRC__SIGNAL_HANDLER_HPP_
#define RCLCPP_SRC__SIGNAL_HANDLER_HPP_

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
namespace detail
{

// SIGINT / SIGTERM shut every initialised context down. The handler itself only posts a
// semaphore; a waiting thread does the work outside signal context.
class SignalHandler
{
public:
  static SignalHandler & Get();

  bool Install(SignalHandlerOptions options);
  bool Uninstall();
  bool Installed();
  SignalHandlerOptions Options();

  void RegisterContext(const std::shared_ptr<rclcpp::Context> & context);

private:
  SignalHandler();

  static void OnSignal(int signum, siginfo_t * info, void * ucontext);
  void Run();
  void ShutdownContexts();

  std::mutex mutex_;
  bool installed_ = false;
  SignalHandlerOptions options_ = SignalHandlerOptions::None;
  struct sigaction old_sigint_ {};
  struct sigaction old_sigterm_ {};
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex contexts_mutex_;
  std::vector<std::weak_ptr<rclcpp::Context>> contexts_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__SIGNAL_HANDLER_HPP_
