/*
 * Provides process-level free functions of rclcpp, plus a few string and error-message helpers.
 * Calls such as ok, shutdown and sleep_for go to the context passed in, or to the global default
 * context when that is null. Signal handling goes through one shared SignalHandler: init installs
 * its handlers after initializing the default context, and shutting down that same context
 * uninstalls them.
 */
#include "rclcpp/utilities.hpp"

#include <string>
#include <utility>
#include <vector>

#include "./ros_arguments.hpp"
#include "./signal_handler.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/memory_strategies.hpp"

namespace rclcpp
{
namespace
{
Context::SharedPtr OrDefault(Context::SharedPtr context)
{
  return context ? context : contexts::get_global_default_context();
}
}  // namespace

void init(
  int argc, char const * const * argv, const InitOptions & init_options,
  SignalHandlerOptions signal_handler_options)
{
  contexts::get_global_default_context()->init(argc, argv, init_options);
  // Comes second, so an init that throws leaves no handlers installed by this call. The result is
  // dropped: callers can ask signal_handlers_installed().
  install_signal_handlers(signal_handler_options);
}

bool install_signal_handlers(SignalHandlerOptions signal_handler_options)
{
  return detail::SignalHandler::Get().Install(signal_handler_options);
}

bool signal_handlers_installed()
{
  return detail::SignalHandler::Get().Installed();
}

SignalHandlerOptions get_current_signal_handler_options()
{
  return detail::SignalHandler::Get().Options();
}

bool uninstall_signal_handlers()
{
  return detail::SignalHandler::Get().Uninstall();
}

std::vector<std::string> init_and_remove_ros_arguments(
  int argc, char const * const * argv, const InitOptions & init_options)
{
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // Builds a std::string from each entry, so the first argc pointers must not be null.
    args.emplace_back(argv[i]);
  }
  return detail::StripRosArguments(args);
}

bool ok(Context::SharedPtr context)
{
  return OrDefault(std::move(context))->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string & reason)
{
  auto default_context = contexts::get_global_default_context();
  auto target = OrDefault(std::move(context));
  bool result = target->shutdown(reason);
  // Compares pointers, so passing the default context explicitly counts the same as passing null.
  // The handlers go even if shutdown returned false; other contexts leave them in place.
  if (target == default_context) {
    uninstall_signal_handlers();
  }
  return result;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
{
  OrDefault(std::move(context))->on_shutdown(std::move(callback));
}

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context)
{
  return OrDefault(std::move(context))->sleep_for(nanoseconds);
}

const char * get_c_string(const char * string_in)
{
  return string_in;
}

const char * get_c_string(const std::string & string_in)
{
  // The pointer lasts only as long as string_in lives unmodified, so don't keep one taken from a
  // temporary.
  return string_in.c_str();
}

std::string to_string(const FutureReturnCode & future_return_code)
{
  switch (future_return_code) {
    case FutureReturnCode::SUCCESS: return "SUCCESS (0)";
    case FutureReturnCode::INTERRUPTED: return "INTERRUPTED (1)";
    case FutureReturnCode::TIMEOUT: return "TIMEOUT (2)";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "UNKNOWN";
}

std::ostream & operator<<(std::ostream & os, const FutureReturnCode & future_return_code)
{
  return os << to_string(future_return_code);
}

namespace memory_strategies
{
memory_strategy::MemoryStrategy::SharedPtr create_default_strategy()
{
  return std::make_shared<memory_strategy::MemoryStrategy>();
}
}  // namespace memory_strategies

namespace exceptions
{

std::string NameValidationError::format_error(
  const char * name_type, const char * name, const char * error_msg, size_t invalid_index)
{
  // Three spaces match the two spaces and quote before the name, so the caret lands under the bad
  // character: for 'a b' and index 1 it sits below the blank.
  std::string message = "Invalid " + std::string(name_type) + ": " + error_msg + ":\n  '" +
    name + "'\n   " + std::string(invalid_index, ' ') + "^\n";
  return message;
}

namespace
{
std::string JoinUnknown(const std::vector<std::string> & args)
{
  std::string joined;
  for (const auto & arg : args) {
    // The first argument gets no comma: -x and y give '-x', 'y'.
    joined += (joined.empty() ? "'" : ", '") + arg + "'";
  }
  return "found unknown ROS arguments: " + joined;
}
}  // namespace

// The base is initialized before the member, so the message is built before the vector is moved
// from.
UnknownROSArgsError::UnknownROSArgsError(std::vector<std::string> && unknown_ros_args_in)
: std::runtime_error(JoinUnknown(unknown_ros_args_in)),
  unknown_ros_args(std::move(unknown_ros_args_in))
{}

}  // namespace exceptions
}  // namespace rclcpp
