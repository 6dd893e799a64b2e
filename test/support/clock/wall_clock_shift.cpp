// time() of the test program, which the libraries it loads call as well: the system's wall
// clock plus the shift a test sets.
#include "support/clock/wall_clock_shift.h"

#include <atomic>
#include <ctime>

namespace
{

std::atomic<long long> g_shift_seconds{0};

}  // namespace

extern "C" time_t time(time_t * out) noexcept
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t shifted = now.tv_sec + static_cast<time_t>(g_shift_seconds.load());
  if (out != nullptr) {
    *out = shifted;
  }
  return shifted;
}

namespace test_support
{

ScopedWallClockShift::ScopedWallClockShift(std::chrono::seconds by)
: by_(by)
{
  g_shift_seconds.fetch_add(by_.count());
}

ScopedWallClockShift::~ScopedWallClockShift()
{
  g_shift_seconds.fetch_sub(by_.count());
}

}  // namespace test_support
