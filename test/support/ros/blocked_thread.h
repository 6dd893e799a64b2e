// Whether a thread of this process sleeps on a lock, so a test can show that a call blocks
// without waiting a while to see that it has not returned.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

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

// Waits until thread `tid` sleeps on a futex; false when it does not within `timeout`.
inline bool WaitUntilSleepsOnFutex(pid_t tid, std::chrono::milliseconds timeout = kDefaultWait) {
  return WaitUntil([tid] { return SleepsOnFutex(tid); }, timeout);
}

}  // namespace velkaron_test
