// The log capture of the test kit, under the name this suite has always used.
#pragma once

#include "support/ros/log_capture.h"

namespace task_center_test
{
using velkaron_test::LogCapture;
}  // namespace task_center_test
