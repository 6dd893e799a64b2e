// Moved to the shared test kit.
#pragma once

#include "support/ros/log_capture.h"
