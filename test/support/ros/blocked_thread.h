// Whether a thread of this process sleeps on a lock, so a test can show that a call blocks
// without waiting a while to see that it has not returned.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/ros/wait.h"

namespace velkaron_test {

// The calling thread's id in the kernel.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while thread `tid` of this process sleeps in a futex wait (a mutex, a condition, a join).
inline bool SleepsOnFutex(pid_t tid) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;  // a running thread shows "running" instead of a number
  return static_cast<bool>(syscall_file >> number) && number == SYS_futex;
}

// True while thread `tid` of this process sleeps in the system call `number` (an open that waits
// for the other end of a pipe, say).
inline bool SleepsInSystemCall(pid_t tid, long number) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  return static_cast<bool>(syscall_file >> current) && current == number;
}

// Runs `call` on a thread of its own, `pipe` being a pipe (mkfifo) that it may open; true when the
// call sleeps in an open, waiting for a writer that never comes. The pipe's other end, opened and
// closed here, then lets it go, so that the call returns either way.
inline bool WaitsForAPipeWriter(const std::string & pipe, const std::function<void()> & call) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    tid = CurrentThreadId();
    call();
    done = true;
  });
  const bool blocked =
      WaitUntil([&] { return done || (tid != 0 && SleepsInSystemCall(tid, SYS_openat)); }) && !done;
  if (blocked) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  caller.join();
  return blocked;
}

// Waits until thread `tid` sleeps on a futex; false when it does not within `timeout`.
inline bool WaitUntilSleepsOnFutex(pid_t tid, std::chrono::milliseconds timeout = kDefaultWait) {
  return WaitUntil([tid] { return SleepsOnFutex(tid); }, timeout);
}

}  // namespace velkaron_test
