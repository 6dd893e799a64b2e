// Ending the scheduler thread a test started: a test program that exits while one still runs can
// crash in static destructors.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/ros/wait.h"
#include "task_center/task_center.h"
#include "task_center/task_scheduler.h"

namespace task_center_test
{

// Threads of this process that carry `name`.
inline int CountThreadsNamed(const std::string & name)
{
  int count = 0;
  DIR * tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return -1;
  }
  while (const dirent * entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    if (std::getline(comm, thread_name) && thread_name == name) {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

// Tells the scheduler thread of `center` to stop and waits until it has ended; afterwards no
// scheduler thread of any test may be left.
inline void JoinSchedulerThread(task_center::TaskCenter & center)
{
  center.task_scheduler_.Stop();
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&center] {return !center.task_scheduler_.IsThreadRunning();}, std::chrono::seconds(10)));
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [] {return CountThreadsNamed(task_center::kSchedulerThreadName) == 0;},
      std::chrono::seconds(10)));
}

}  // namespace task_center_test
