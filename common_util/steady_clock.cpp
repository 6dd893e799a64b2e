/*
 * Waits against a replaceable clock and keeps a time count that stops while held; Count records
 * the holds that At subtracts.
 */
#include "common_util/steady_clock.h"

namespace common_util
{

bool SteadyClock::WaitUntil(std::unique_lock<std::mutex> & lock, std::condition_variable & wake,
  TimePoint deadline, const std::function<bool()> & stop) const
{
  while (!stop()) {
    const TimePoint now = Now();
    if (now >= deadline) {
      return false;
    }
    // The wait may end early or spuriously, so the loop tests stop and the deadline again.
    wake.wait_for(lock, deadline - now);
  }
  return true;
}

namespace
{

class SystemClock : public SteadyClock
{
public:
  TimePoint Now() const override {return std::chrono::steady_clock::now();}
};

}  // namespace

std::shared_ptr<SteadyClock> SystemSteadyClock()
{
  static const std::shared_ptr<SteadyClock> clock = std::make_shared<SystemClock>();
  return clock;
}

void CountedTime::Count(bool counting, TimePoint now)
{
  if (!counting && !held_since_) {
    held_since_ = now;
  } else if (counting && held_since_) {
    held_ += now - *held_since_;
    held_since_.reset();
  }
}

CountedTime::TimePoint CountedTime::At(TimePoint now) const
{
  // Held from 10 to 14, held_ becomes 4 and At(20) gives 16; during that first hold At stays at
  // 10.
  return (held_since_ ? *held_since_ : now) - held_;
}

}  // namespace common_util
