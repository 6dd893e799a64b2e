// The shared log capture of the test kit, under the name the task center suites use.
#pragma once

#include "support/ros/log_capture.h"

namespace task_center_test
{
using velkaron_test::LogCapture;
}  // namespace task_center_test
