/*
 * Turns a logging statement into a level check, an optional gate and a call to rcutils_log. The
 * public macros differ in severity, in gate and in printf or stream style; each passes its
 * severity and a pair of gate fragments to one of two shared bodies. The opening fragment goes in
 * front of the log call and the closing one behind it, so the two must match brace for brace.
 * Once, skip-first and throttle gates keep their state in static atomics inside the expansion,
 * which gives each place in the source its own state.
 */
#ifndef RCLCPP__LOGGING_HPP_
#define RCLCPP__LOGGING_HPP_

#include <atomic>
#include <cstdint>
#include <sstream>
#include <type_traits>

#include "rclcpp/logger.hpp"
#include "rcutils/logging_macros.h"

// The RCLCPP_<SEVERITY>[_<VARIANT>] macros: printf-style (or stream-style for the _STREAM forms)
// logging through an rclcpp::Logger. The throttled forms take a clock object (rclcpp::Clock &,
// for example *node->get_clock()) and a period in milliseconds.

namespace rclcpp
{
namespace detail
{
// True when a throttled message may be written at `now`; records `now` as the last write.
inline bool LogThrottleAllows(std::atomic<int64_t> & last, int64_t now, int64_t duration_ms)
{
  // Relaxed order is enough, since the timestamp guards no other data; the value read here is also
  // the one the exchange below expects to find.
  int64_t previous = last.load(std::memory_order_relaxed);
  // The period is in milliseconds and the clock values are in nanoseconds, hence the factor of a
  // million. With a last write at 5,000,000,000 and a period of 1000, a call at 5,400,000,000 is
  // refused because the limit is 6,000,000,000, while a call at exactly 6,000,000,000 goes on. A
  // refused call leaves the stored time alone, so it does not extend the wait.
  if (now < previous + duration_ms * 1000LL * 1000LL) {
    return false;
  }
  // Two threads can both pass the test above with the same old value. The exchange succeeds for
  // just one of them and stores its time; the other finds a changed value, gets false and drops
  // its message. The strong form matters because there is no retry loop: a weak exchange may fail
  // spuriously and would lose a message.
  return last.compare_exchange_strong(previous, now, std::memory_order_relaxed);
}
}  // namespace detail
}  // namespace rclcpp

// Strips references and const from the argument's type before comparing, so a const Logger & or a
// temporary passes, while a name string or a class derived from Logger stops the build. decltype
// does not evaluate the argument, so the check adds no call at run time.
#define RCLCPP_LOG_CHECK_LOGGER_TYPE_(logger) \
  static_assert( \
    ::std::is_same<typename std::remove_cv<typename std::remove_reference<decltype(logger)>::type>::type, \
    ::rclcpp::Logger>::value, "First argument to logging macros must be an rclcpp::Logger")

// Shared body of the printf-style macros. The logger expression is evaluated once, and binding it
// to a const reference keeps a returned temporary alive to the end of the block. The level test
// comes before the gate, so a disabled message neither evaluates its arguments or condition nor
// uses up a once, skip-first or throttle state. The location is static because it is the same on
// each pass, and the log call gets a pointer to it. The do-while(0) wrapper makes the expansion
// one statement that takes a semicolon and fits an unbraced if-else.
#define RCLCPP_LOG_IMPL_(severity, logger, cond_before, cond_after, ...) \
  do { \
    RCLCPP_LOG_CHECK_LOGGER_TYPE_(logger); \
    const ::rclcpp::Logger & rclcpp_logging_logger_ = (logger); \
    if (::rcutils_logging_logger_is_enabled_for(rclcpp_logging_logger_.get_name(), severity)) { \
      cond_before \
      static const ::rcutils_log_location_t rclcpp_logging_location_ = { \
        __func__, __FILE__, __LINE__}; \
      ::rcutils_log( \
        &rclcpp_logging_location_, severity, rclcpp_logging_logger_.get_name(), __VA_ARGS__); \
      cond_after \
    } \
  } while (0)

// Stream-style counterpart, with the same order of level test, gate and output. The text is built
// inside the gate, so a suppressed message costs no formatting. stream_arg is pasted behind <<, so
// a chain such as "x=" << x works, but an operator that binds more loosely, such as ?:, needs
// parentheses. The finished text goes through "%s", so a percent sign in it is printed rather than
// read as a conversion, and the temporary string lives until the call returns.
#define RCLCPP_LOG_STREAM_IMPL_(severity, logger, cond_before, cond_after, stream_arg) \
  do { \
    RCLCPP_LOG_CHECK_LOGGER_TYPE_(logger); \
    const ::rclcpp::Logger & rclcpp_logging_logger_ = (logger); \
    if (::rcutils_logging_logger_is_enabled_for(rclcpp_logging_logger_.get_name(), severity)) { \
      cond_before \
      ::std::stringstream rclcpp_stream_ss_; \
      rclcpp_stream_ss_ << stream_arg; \
      static const ::rcutils_log_location_t rclcpp_logging_location_ = { \
        __func__, __FILE__, __LINE__}; \
      ::rcutils_log( \
        &rclcpp_logging_location_, severity, rclcpp_logging_logger_.get_name(), "%s", \
        rclcpp_stream_ss_.str().c_str()); \
      cond_after \
    } \
  } while (0)

#define RCLCPP_LOG_COND_EMPTY_
// exchange returns the old value, so the first caller sees false and enters, and each later one
// sees true and is skipped. Reading and writing in one atomic step lets just one of several racing
// threads through. The extra brace opens a scope for the static flag.
#define RCLCPP_LOG_COND_ONCE_BEFORE_ \
  { static ::std::atomic<bool> rclcpp_logging_once_(false); \
    if (!rclcpp_logging_once_.exchange(true, ::std::memory_order_relaxed)) {
// Closes first the if and then the scope that the opening fragment left open.
#define RCLCPP_LOG_COND_ONCE_AFTER_ } }
// The condition is evaluated after the level test, so it must not carry side effects the program
// relies on.
#define RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression) if (expression) {
// Takes a pointer to something callable without arguments, such as &check for a lambda named
// check, and calls it on each pass at an enabled level; a result that converts to false drops the
// message.
#define RCLCPP_LOG_COND_FUNCTION_BEFORE_(function) if ((*function)()) {
// Serves both the expression and the function gate, as each opens one brace and has no static
// state.
#define RCLCPP_LOG_COND_CLOSE_ }
// Mirror image of the once gate: the flag starts true, and exchange(false) hands that true to the
// first caller, which is skipped, and false to those after it. Of three calls at an enabled level,
// the second and third are written.
#define RCLCPP_LOG_COND_SKIPFIRST_BEFORE_ \
  { static ::std::atomic<bool> rclcpp_logging_first_(true); \
    if (!rclcpp_logging_first_.exchange(false, ::std::memory_order_relaxed)) {
#define RCLCPP_LOG_COND_SKIPFIRST_AFTER_ } }
// The last-write time starts at 0, so the first call passes once the clock reads at least one
// period. That is immediate on wall-clock time, but under simulated time starting at 0 a period of
// 1000 holds messages back until the clock reaches one second. The clock is used with a dot, so it
// must be an object or reference rather than a pointer. The cast drops any fraction of a
// millisecond from the period.
#define RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration) \
  { static ::std::atomic<int64_t> rclcpp_logging_last_(0); \
    if (::rclcpp::detail::LogThrottleAllows( \
        rclcpp_logging_last_, (clock).now().nanoseconds(), static_cast<int64_t>(duration))) {
#define RCLCPP_LOG_COND_THROTTLE_AFTER_ } }
// The throttle is asked first, and the skip-first flag is touched just when the throttle agrees.
// The swallowed message has still recorded its time, so the next one must wait a full period: with
// a period of 1000 and calls at 10.0, 10.5 and 11.0 seconds, the first is swallowed, the second is
// throttled and the third is written. Testing the flag before consulting the throttle would write
// the message at 10.5 instead.
#define RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration) \
  { static ::std::atomic<int64_t> rclcpp_logging_last_(0); \
    static ::std::atomic<bool> rclcpp_logging_first_(true); \
    const bool rclcpp_logging_allowed_ = ::rclcpp::detail::LogThrottleAllows( \
      rclcpp_logging_last_, (clock).now().nanoseconds(), static_cast<int64_t>(duration)); \
    if (rclcpp_logging_allowed_ && \
      !rclcpp_logging_first_.exchange(false, ::std::memory_order_relaxed)) {
#define RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_ } }

// Debug lies below rcutils' default threshold of INFO, so these forms stay silent until the level
// is lowered.
#define RCLCPP_DEBUG(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, __VA_ARGS__)
#define RCLCPP_DEBUG_ONCE(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, __VA_ARGS__)
#define RCLCPP_DEBUG_EXPRESSION(logger, expression, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_DEBUG_FUNCTION(logger, function, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_DEBUG_SKIPFIRST(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, __VA_ARGS__)
#define RCLCPP_DEBUG_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), RCLCPP_LOG_COND_THROTTLE_AFTER_, \
    __VA_ARGS__)
#define RCLCPP_DEBUG_SKIPFIRST_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, __VA_ARGS__)
#define RCLCPP_DEBUG_STREAM(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, stream_arg)
#define RCLCPP_DEBUG_STREAM_ONCE(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, stream_arg)
#define RCLCPP_DEBUG_STREAM_EXPRESSION(logger, expression, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_DEBUG, logger, RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_DEBUG_STREAM_FUNCTION(logger, function, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_DEBUG, logger, RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_DEBUG_STREAM_SKIPFIRST(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, stream_arg)
#define RCLCPP_DEBUG_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_THROTTLE_AFTER_, stream_arg)
#define RCLCPP_DEBUG_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_DEBUG, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, stream_arg)

#define RCLCPP_INFO(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, __VA_ARGS__)
// Two nodes in one process that run the same line share its flag, so the message appears once for
// both.
#define RCLCPP_INFO_ONCE(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, __VA_ARGS__)
#define RCLCPP_INFO_EXPRESSION(logger, expression, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_INFO_FUNCTION(logger, function, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_INFO_SKIPFIRST(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, __VA_ARGS__)
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), RCLCPP_LOG_COND_THROTTLE_AFTER_, \
    __VA_ARGS__)
#define RCLCPP_INFO_SKIPFIRST_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, __VA_ARGS__)
#define RCLCPP_INFO_STREAM(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, stream_arg)
#define RCLCPP_INFO_STREAM_ONCE(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, stream_arg)
#define RCLCPP_INFO_STREAM_EXPRESSION(logger, expression, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_INFO, logger, RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_INFO_STREAM_FUNCTION(logger, function, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_INFO, logger, RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_INFO_STREAM_SKIPFIRST(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, stream_arg)
#define RCLCPP_INFO_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_THROTTLE_AFTER_, stream_arg)
#define RCLCPP_INFO_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_INFO, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, stream_arg)

#define RCLCPP_WARN(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, __VA_ARGS__)
#define RCLCPP_WARN_ONCE(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, __VA_ARGS__)
#define RCLCPP_WARN_EXPRESSION(logger, expression, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_WARN_FUNCTION(logger, function, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_WARN_SKIPFIRST(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, __VA_ARGS__)
// The period belongs to this place in the source rather than to the text, so different values
// printed by one line hold each other back.
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), RCLCPP_LOG_COND_THROTTLE_AFTER_, \
    __VA_ARGS__)
#define RCLCPP_WARN_SKIPFIRST_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, __VA_ARGS__)
#define RCLCPP_WARN_STREAM(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, stream_arg)
#define RCLCPP_WARN_STREAM_ONCE(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, stream_arg)
#define RCLCPP_WARN_STREAM_EXPRESSION(logger, expression, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_WARN, logger, RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_WARN_STREAM_FUNCTION(logger, function, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_WARN, logger, RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_WARN_STREAM_SKIPFIRST(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, stream_arg)
#define RCLCPP_WARN_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_THROTTLE_AFTER_, stream_arg)
#define RCLCPP_WARN_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_WARN, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, stream_arg)

// Reports and carries on: the macro neither throws nor returns, so the caller must handle the
// error itself.
#define RCLCPP_ERROR(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, __VA_ARGS__)
#define RCLCPP_ERROR_ONCE(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, __VA_ARGS__)
#define RCLCPP_ERROR_EXPRESSION(logger, expression, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_ERROR_FUNCTION(logger, function, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_ERROR_SKIPFIRST(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, __VA_ARGS__)
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), RCLCPP_LOG_COND_THROTTLE_AFTER_, \
    __VA_ARGS__)
#define RCLCPP_ERROR_SKIPFIRST_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, __VA_ARGS__)
#define RCLCPP_ERROR_STREAM(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, stream_arg)
#define RCLCPP_ERROR_STREAM_ONCE(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, stream_arg)
#define RCLCPP_ERROR_STREAM_EXPRESSION(logger, expression, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_ERROR, logger, RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_ERROR_STREAM_FUNCTION(logger, function, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_ERROR, logger, RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_ERROR_STREAM_SKIPFIRST(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, stream_arg)
#define RCLCPP_ERROR_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_THROTTLE_AFTER_, stream_arg)
#define RCLCPP_ERROR_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_ERROR, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, stream_arg)

// Fatal is a severity and nothing more here; the macro does not end the process.
#define RCLCPP_FATAL(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, __VA_ARGS__)
#define RCLCPP_FATAL_ONCE(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, __VA_ARGS__)
#define RCLCPP_FATAL_EXPRESSION(logger, expression, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_FATAL_FUNCTION(logger, function, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, __VA_ARGS__)
#define RCLCPP_FATAL_SKIPFIRST(logger, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, __VA_ARGS__)
#define RCLCPP_FATAL_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), RCLCPP_LOG_COND_THROTTLE_AFTER_, \
    __VA_ARGS__)
#define RCLCPP_FATAL_SKIPFIRST_THROTTLE(logger, clock, duration, ...) RCLCPP_LOG_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, __VA_ARGS__)
#define RCLCPP_FATAL_STREAM(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_EMPTY_, RCLCPP_LOG_COND_EMPTY_, stream_arg)
#define RCLCPP_FATAL_STREAM_ONCE(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_ONCE_BEFORE_, RCLCPP_LOG_COND_ONCE_AFTER_, stream_arg)
#define RCLCPP_FATAL_STREAM_EXPRESSION(logger, expression, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_FATAL, logger, RCLCPP_LOG_COND_EXPRESSION_BEFORE_(expression), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
#define RCLCPP_FATAL_STREAM_FUNCTION(logger, function, stream_arg) RCLCPP_LOG_STREAM_IMPL_( \
    RCUTILS_LOG_SEVERITY_FATAL, logger, RCLCPP_LOG_COND_FUNCTION_BEFORE_(function), RCLCPP_LOG_COND_CLOSE_, \
    stream_arg)
// The skipped call does not build its text, so side effects in stream_arg do not happen on it.
#define RCLCPP_FATAL_STREAM_SKIPFIRST(logger, stream_arg) RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_BEFORE_, RCLCPP_LOG_COND_SKIPFIRST_AFTER_, stream_arg)
#define RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, RCLCPP_LOG_COND_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_THROTTLE_AFTER_, stream_arg)
// A one-off event leaves no output here, since the first message the throttle lets through is
// swallowed.
#define RCLCPP_FATAL_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  RCLCPP_LOG_STREAM_IMPL_(RCUTILS_LOG_SEVERITY_FATAL, logger, \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_BEFORE_(clock, duration), \
    RCLCPP_LOG_COND_SKIPFIRST_THROTTLE_AFTER_, stream_arg)

#endif  // RCLCPP__LOGGING_HPP_
