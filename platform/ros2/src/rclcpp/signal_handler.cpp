#include "./signal_handler.hpp"

#include <errno.h>
#include <pthread.h>

#include <algorithm>
#include <utility>


#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{
sem_t g_signal_semaphore;
volatile sig_atomic_t g_signal_number = 0;
struct sigaction * g_old_sigint = nullptr;
struct sigaction * g_old_sigterm = nullptr;

void CallOldHandler(struct sigaction * old, int signum, siginfo_t * info, void * ucontext)
{
  if (old == nullptr) {
    return;
  }
  if (old->sa_flags & SA_SIGINFO) {
    if (old->sa_sigaction != nullptr) {
      old->sa_sigaction(signum, info, ucontext);
    }
  } else if (old->sa_handler != SIG_DFL && old->sa_handler != SIG_IGN &&
    old->sa_handler != nullptr)
  {
    old->sa_handler(signum);
  }
}
}  // namespace

SignalHandler & SignalHandler::Get()
{
  static SignalHandler * handler = new SignalHandler();  // outlives static destruction
  return *handler;
}

SignalHandler::SignalHandler()
{
  sem_init(&g_signal_semaphore, 0, 0);
}

void SignalHandler::OnSignal(int signum, siginfo_t * info, void * ucontext)
{
  int saved_errno = errno;
  g_signal_number = signum;
  sem_post(&g_signal_semaphore);
  CallOldHandler(signum == SIGINT ? g_old_sigint : g_old_sigterm, signum, info, ucontext);
  errno = saved_errno;
}

bool SignalHandler::Install(SignalHandlerOptions options)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (installed_) {
    return false;
  }
  if (options == SignalHandlerOptions::None) {
    options_ = options;
    return true;
  }
  struct sigaction action {};
  action.sa_sigaction = &SignalHandler::OnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &action, &old_sigint_);
    g_old_sigint = &old_sigint_;
  }
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &action, &old_sigterm_);
    g_old_sigterm = &old_sigterm_;
  }
  stop_ = false;
  // The waiting thread never takes the signals itself.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread([this]() {Run();});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  installed_ = true;
  options_ = options;
  return true;
}

bool SignalHandler::Uninstall()
{
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!installed_) {
      return false;
    }
    if (g_old_sigint != nullptr) {
      sigaction(SIGINT, &old_sigint_, nullptr);
      g_old_sigint = nullptr;
    }
    if (g_old_sigterm != nullptr) {
      sigaction(SIGTERM, &old_sigterm_, nullptr);
      g_old_sigterm = nullptr;
    }
    installed_ = false;
    options_ = SignalHandlerOptions::None;
    stop_ = true;
    sem_post(&g_signal_semaphore);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Uninstalled from a shutdown callback run by the handler thread itself.
      thread.detach();
    } else {
      thread.join();
    }
  }
  return true;
}

bool SignalHandler::Installed()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return installed_;
}

SignalHandlerOptions SignalHandler::Options()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

void SignalHandler::RegisterContext(const std::shared_ptr<rclcpp::Context> & context)
{
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  contexts_.erase(
    std::remove_if(
      contexts_.begin(), contexts_.end(),
      [](const std::weak_ptr<rclcpp::Context> & weak) {return weak.expired();}),
    contexts_.end());
  contexts_.push_back(context);
}

void SignalHandler::Run()
{
  while (true) {
    while (sem_wait(&g_signal_semaphore) != 0 && errno == EINTR) {
    }
    if (stop_) {
      return;
    }
    RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "signal_handler(signum=%d)",
      static_cast<int>(g_signal_number));
    ShutdownContexts();
  }
}

void SignalHandler::ShutdownContexts()
{
  std::vector<std::shared_ptr<rclcpp::Context>> contexts;
  {
    std::lock_guard<std::mutex> lock(contexts_mutex_);
    for (const auto & weak : contexts_) {
      if (auto context = weak.lock()) {
        contexts.push_back(context);
      }
    }
  }
  for (const auto & context : contexts) {
    context->shutdown("signal handler");
  }
}

}  // namespace detail
}  // namespace rclcpp
