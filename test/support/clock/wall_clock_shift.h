#ifndef TEST_SUPPORT_CLOCK_WALL_CLOCK_SHIFT_H
#define TEST_SUPPORT_CLOCK_WALL_CLOCK_SHIFT_H

#include <chrono>

namespace test_support
{

// Steps the wall clock that time() reads in the whole test program, as NTP or a replaced RTC
// battery steps the robot's clock, for as long as it lives. Only a program that links
// velkaron_test_wall_clock reads the shifted clock.
class ScopedWallClockShift
{
public:
  explicit ScopedWallClockShift(std::chrono::seconds by);
  ~ScopedWallClockShift();
  ScopedWallClockShift(const ScopedWallClockShift &) = delete;
  ScopedWallClockShift & operator=(const ScopedWallClockShift &) = delete;

private:
  std::chrono::seconds by_;
};

}  // namespace test_support

#endif  // TEST_SUPPORT_CLOCK_WALL_CLOCK_SHIFT_H
