/*
 * Turns hold, device and stop values into printable names, and builds amounts that wrap a reader
 * function, so a value is fetched at each Get() instead of being fixed when the amount is made.
 */
#include "task_center/task/step_machine.h"

#include <algorithm>

namespace task_center
{

const char * StepHoldName(StepHold hold)
{
  static const char * const kNames[] = {
    "wait point", "lift", "lease", "station line", "car door", "speed"};
  const auto i = static_cast<size_t>(hold);
  // The value is the index, so the table must keep the enum's order. One past the end gives "?",
  // and a negative one becomes a huge size_t and ends there too.
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

const char * StepDeviceName(StepDevice device)
{
  static const char * const kNames[] = {
    "charging", "water line", "dust-box line", "brushes", "pumps", "arm", "station actuators",
    "dirty-water tank"};
  const auto i = static_cast<size_t>(device);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

const char * StepStopName(StepStop stop)
{
  static const char * const kNames[] = {"cancel", "preemption", "pause"};
  const auto i = static_cast<size_t>(stop);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

StepAmount StepAmount::Value(int64_t value)
{
  return Read([value] {return value;});
}

StepAmount StepAmount::Read(std::function<int64_t()> read)
{
  StepAmount amount;
  amount.read_ = std::move(read);
  return amount;
}

int64_t StepAmount::Get() const
{
  // An amount with no reader counts as 0, and a reading of -5 is raised to 0.
  return read_ ? std::max<int64_t>(0, read_()) : 0;
}

}  // namespace task_center
