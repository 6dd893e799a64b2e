// The task center the harnesses of its inputs drive: one per process, initialised as the node
// initialises it, with ROS 2 started.
#pragma once

#include <memory>

#include "task_center/task_center.h"

namespace velkaron_fuzz
{

// Prepares the process (PrepareProcess), starts ROS 2 and makes the process-wide task center.
std::shared_ptr<task_center::TaskCenter> StartTaskCenter(const char * name);

}  // namespace velkaron_fuzz
