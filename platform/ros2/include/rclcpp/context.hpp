#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{
namespace detail
{
struct RosArguments;
class ContextAccess;
}  // namespace detail

class ContextAlreadyInitialized : public std::runtime_error
{
public:
  ContextAlreadyInitialized()
  : std::runtime_error("context is already initialized") {}
};

class Context;

struct OnShutdownCallbackHandle
{
  friend class Context;

public:
  using OnShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<OnShutdownCallbackType> callback;
};

// State shared by everything created under one init: validity, the global --ros-args and the
// callbacks to run at shutdown.
class Context : public std::enable_shared_from_this<Context>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)

  Context();
  virtual ~Context();

  // Parses the --ros-args of argv into the arguments every node gets. Throws
  // ContextAlreadyInitialized when valid already, and rclcpp::exceptions::RCLError for
  // unusable arguments (bad parameter file, unknown ROS argument) and for a ROS_DOMAIN_ID that
  // is no domain number.
  virtual void init(
    int argc, char const * const * argv,
    const rclcpp::InitOptions & init_options = rclcpp::InitOptions());

  bool is_valid() const;

  const rclcpp::InitOptions & get_init_options() const;
  rclcpp::InitOptions get_init_options();

  // The domain the context was initialised with (ROS_DOMAIN_ID unless the options named one).
  size_t get_domain_id() const;

  std::string shutdown_reason() const;

  // Invalidates the context and runs the shutdown callbacks; false when not valid.
  virtual bool shutdown(const std::string & reason);

  using OnShutdownCallback = OnShutdownCallbackHandle::OnShutdownCallbackType;

  virtual OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  virtual OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);
  virtual bool remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle);
  std::vector<OnShutdownCallback> get_on_shutdown_callbacks() const;

  // Sleeps, or less when interrupted or shut down; true when the full time passed.
  bool sleep_for(const std::chrono::nanoseconds & nanoseconds);
  virtual void interrupt_all_sleep_for();

private:
  friend class detail::ContextAccess;

  mutable std::mutex mutex_;
  bool valid_ = false;
  rclcpp::InitOptions init_options_;
  size_t domain_id_ = 0;
  std::string shutdown_reason_;
  bool configured_logging_ = false;  // counted among the contexts that set the log outputs up
  std::shared_ptr<const detail::RosArguments> global_arguments_;
  std::vector<std::shared_ptr<OnShutdownCallback>> on_shutdown_callbacks_;

  std::mutex sleep_mutex_;
  std::condition_variable sleep_condition_;
  uint64_t sleep_interrupts_ = 0;
};

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
