/*
 * Manages the life of a context: init reads arguments, domain and logging settings, then marks it
 * valid; shutdown reverses that, runs the registered callbacks and interrupts sleepers. mutex_
 * guards the state and callback list, while sleep_mutex_ guards only the interrupt counter.
 * Callbacks run outside mutex_, since they may take locks whose holders call is_valid(), as a
 * sleeping Clock does. A context that was shut down can be initialized again.
 */
#include "rclcpp/context.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "./domain_id.hpp"
#include "./rcl_logging.hpp"
#include "./ros_arguments.hpp"
#include "./signal_handler.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/utilities.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{

Context::Context() = default;

Context::~Context()
{
  if (is_valid()) {
    shutdown("context destructor was called while still not shutdown");
  }
}

void Context::init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr) {
      args.emplace_back(argv[i]);
    }
  }
  {
    // Checked before any logger level is changed, so a repeated init fails without side effects.
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_) {
      throw rclcpp::ContextAlreadyInitialized();
    }
  }
  auto arguments = std::make_shared<detail::RosArguments>(detail::ParseRosArguments(args));
  size_t domain_id = init_options.get_domain_id();
  // Options still holding the default domain id count as unset, and the environment decides; if
  // that is unset too, the domain is 0.
  if (domain_id == rclcpp::InitOptions().get_domain_id()) {
    // Refused at init, never read as domain 0. Humble rcl/src/rcl/init.c:147-155
    const detail::DomainIdReading reading = detail::ReadDomainIdFromEnvironment();
    if (!reading.error.empty()) {
      throw rclcpp::exceptions::RCLError(1 /* RCL_RET_ERROR */, reading.error,
              "failed to initialize rcl: ");
    }
    domain_id = reading.set ? reading.value : 0;
  }
  if (init_options.auto_initialize_logging()) {
    if (arguments->default_log_level) {
      rcutils_logging_set_default_logger_level(*arguments->default_log_level);
    }
    for (const auto & logger_level : arguments->logger_levels) {
      rcutils_logging_set_logger_level(logger_level.first.c_str(), logger_level.second);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because mutex_ was free during parsing and another init may have finished
    // meanwhile.
    if (valid_) {
      throw rclcpp::ContextAlreadyInitialized();
    }
    if (init_options.auto_initialize_logging() && !configured_logging_) {
      detail::ConfigureLogging(*arguments);
      configured_logging_ = true;
    }
    init_options_ = init_options;
    domain_id_ = domain_id;
    global_arguments_ = std::move(arguments);
    shutdown_reason_.clear();
    valid_ = true;
  }
  // shared_from_this() needs the context to be owned by a shared_ptr already; init on a plain
  // object throws here.
  detail::SignalHandler::Get().RegisterContext(shared_from_this());
}

bool Context::is_valid() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

const rclcpp::InitOptions & Context::get_init_options() const
{
  return init_options_;
}

rclcpp::InitOptions Context::get_init_options()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return init_options_;
}

size_t Context::get_domain_id() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return domain_id_;
}

std::string Context::shutdown_reason() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string & reason)
{
  std::vector<std::shared_ptr<OnShutdownCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the caller that turns valid_ off goes on, so concurrent calls run the callbacks once
    // and the others get false.
    if (!valid_) {
      return false;
    }
    valid_ = false;
    shutdown_reason_ = reason;
    // A copy, so callbacks may add or remove entries as they run. One removed after this point
    // still runs, and the list itself is kept for a shutdown after another init.
    callbacks = on_shutdown_callbacks_;
  }
  for (const auto & callback : callbacks) {
    (*callback)();
  }
  interrupt_all_sleep_for();
  bool configured_logging = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the flag by swap leaves the teardown to one caller. It comes after the callbacks, so
    // they can still log.
    std::swap(configured_logging, configured_logging_);
  }
  if (configured_logging) {
    detail::ShutdownLogging();
  }
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
{
  // The handle is dropped, so a callback added this way cannot be taken out with
  // remove_on_shutdown_callback.
  add_on_shutdown_callback(callback);
  return callback;
}

OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback)
{
  auto shared = std::make_shared<OnShutdownCallback>(std::move(callback));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_shutdown_callbacks_.push_back(shared);
  }
  OnShutdownCallbackHandle handle;
  handle.callback = shared;
  return handle;
}

bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle)
{
  // The handle refers weakly to its callback; once the entry is gone, a second removal returns
  // false.
  auto target = callback_handle.callback.lock();
  if (!target) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares pointers, not functions: registering one function twice gives two entries, each
  // removed by its own handle.
  auto it = std::find(on_shutdown_callbacks_.begin(), on_shutdown_callbacks_.end(), target);
  if (it == on_shutdown_callbacks_.end()) {
    return false;
  }
  on_shutdown_callbacks_.erase(it);
  return true;
}

std::vector<Context::OnShutdownCallback> Context::get_on_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OnShutdownCallback> callbacks;
  for (const auto & callback : on_shutdown_callbacks_) {
    callbacks.push_back(*callback);
  }
  return callbacks;
}

// Returns true only if the full time passed without an interrupt and the context is still valid.
bool Context::sleep_for(const std::chrono::nanoseconds & nanoseconds)
{
  if (!is_valid()) {
    return false;
  }
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  uint64_t seen = sleep_interrupts_;
  auto deadline = detail::DeadlineAfter(nanoseconds);
  // Comparing against the counter ignores spurious wake-ups, and one increment releases every
  // thread sleeping at that moment.
  bool interrupted = sleep_condition_.wait_until(
    lock, deadline, [&]() {return sleep_interrupts_ != seen;});
  return !interrupted && is_valid();
}

void Context::interrupt_all_sleep_for()
{
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    ++sleep_interrupts_;
  }
  sleep_condition_.notify_all();
}

namespace contexts
{

DefaultContext::SharedPtr get_global_default_context()
{
  // Created on the first call; initialization of a local static is thread-safe, so all callers
  // share one context.
  static DefaultContext::SharedPtr default_context = DefaultContext::make_shared();
  return default_context;
}

}  // namespace contexts

namespace detail
{

std::shared_ptr<const RosArguments> ContextAccess::GlobalArguments(const rclcpp::Context & context)
{
  // init replaces this pointer under the same mutex; the returned shared pointer keeps the old
  // arguments alive for its holder.
  std::lock_guard<std::mutex> lock(context.mutex_);
  return context.global_arguments_;
}

}  // namespace detail
}  // namespace rclcpp
