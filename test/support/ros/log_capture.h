// Captures what the process logs through rcutils while alive, for tests of log texts.
#pragma once

#include <rcutils/logging.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkaron_test
{

class LogCapture
{
public:
  // Captures may nest: each one sees the lines logged since it began. With `pass_on` the
  // lines still reach the handler that was in place before the first capture (the console).
  explicit LogCapture(bool pass_on = false)
  {
    std::lock_guard<std::mutex> lock(Mutex());
    State & state = Shared();
    if (state.active++ == 0) {
      state.previous = rcutils_logging_get_output_handler();
      state.lines.clear();
      rcutils_logging_set_output_handler(&LogCapture::Handler);
    }
    if (pass_on) {
      ++state.passing_on;
    }
    pass_on_ = pass_on;
    start_ = state.lines.size();
  }

  ~LogCapture()
  {
    std::lock_guard<std::mutex> lock(Mutex());
    State & state = Shared();
    if (pass_on_) {
      --state.passing_on;
    }
    state.hold_text.clear();
    state.released.notify_all();
    if (--state.active == 0) {
      rcutils_logging_set_output_handler(state.previous);
      state.lines.clear();
    }
  }

  LogCapture(const LogCapture &) = delete;
  LogCapture & operator=(const LogCapture &) = delete;

  // Every line logged since this capture began, as "<severity> <logger>: <text>".
  std::vector<std::string> All() const
  {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto & lines = Shared().lines;
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(start_),
             lines.end());
  }

  // Number of lines that contain `text`.
  size_t Count(const std::string & text) const
  {
    size_t count = 0;
    for (const auto & line : All()) {
      if (line.find(text) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // Waits until a line containing `text` has been logged since this capture began (at most
  // `limit`); whether one was.
  bool WaitForLineContaining(
    const std::string & text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
  {
    std::unique_lock<std::mutex> lock(Mutex());
    State & state = Shared();
    return state.logged.wait_for(lock, limit, [&] {
        return std::any_of(state.lines.begin() + static_cast<std::ptrdiff_t>(start_),
        state.lines.end(),
        [&text](const std::string & line) {return line.find(text) != std::string::npos;});
      });
  }

  // Until ReleaseHeld (or at most `limit`), a thread other than the caller's that logs a line
  // containing `text` waits before the log call returns: it is held just before what follows.
  void HoldLinesContaining(
    const std::string & text, std::chrono::milliseconds limit = std::chrono::seconds(30))
  {
    std::lock_guard<std::mutex> lock(Mutex());
    State & state = Shared();
    state.hold_text = text;
    state.hold_limit = limit;
    state.holder = std::this_thread::get_id();
  }

  // A line containing `text`, once it has reached the handler in place before the first capture
  // (with `pass_on`, the console), ends the process by SIGKILL, as a kill that lands right after
  // the line and before what follows it. For a death test's child.
  void KillAfterLineContaining(const std::string & text)
  {
    std::lock_guard<std::mutex> lock(Mutex());
    Shared().kill_text = text;
  }

  void ReleaseHeld()
  {
    std::lock_guard<std::mutex> lock(Mutex());
    Shared().hold_text.clear();
    Shared().released.notify_all();
  }

private:
  struct State
  {
    std::vector<std::string> lines;
    std::string hold_text;
    std::string kill_text;
    std::chrono::milliseconds hold_limit{0};
    std::thread::id holder;
    std::condition_variable released;
    std::condition_variable logged;
    int active = 0;
    int passing_on = 0;
    rcutils_logging_output_handler_t previous = nullptr;
  };

  static void Handler(
    const rcutils_log_location_t * location, int severity, const char * name,
    rcutils_time_point_value_t stamp, const char * format, va_list * args)
  {
    va_list copy;
    va_copy(copy, *args);
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    const char * level = severity >= RCUTILS_LOG_SEVERITY_ERROR ? "ERROR" :
      severity >= RCUTILS_LOG_SEVERITY_WARN ? "WARN" :
      severity >= RCUTILS_LOG_SEVERITY_INFO ? "INFO" : "DEBUG";
    rcutils_logging_output_handler_t pass_to = nullptr;
    bool kill = false;
    {
      std::unique_lock<std::mutex> lock(Mutex());
      State & state = Shared();
      state.lines.push_back(std::string(level) + " " + name + ": " + text);
      state.logged.notify_all();
      if (state.passing_on > 0) {
        pass_to = state.previous;
      }
      kill = !state.kill_text.empty() &&
        std::string(text).find(state.kill_text) != std::string::npos;
      const std::string held = state.hold_text;
      if (!held.empty() && std::this_thread::get_id() != state.holder &&
        std::string(text).find(held) != std::string::npos)
      {
        state.released.wait_for(lock, state.hold_limit,
          [&state, &held] {return state.hold_text != held;});
      }
    }
    if (pass_to) {
      pass_to(location, severity, name, stamp, format, args);
    }
    if (kill) {
      std::fflush(stderr);
      std::raise(SIGKILL);
    }
  }

  static std::mutex & Mutex()
  {
    static std::mutex mutex;
    return mutex;
  }

  static State & Shared()
  {
    static State state;
    return state;
  }

  size_t start_ = 0;
  bool pass_on_ = false;
};

}  // namespace velkaron_test

// The name the task center suites have used.
namespace task_center_test
{
using velkaron_test::LogCapture;
}  // namespace task_center_test
