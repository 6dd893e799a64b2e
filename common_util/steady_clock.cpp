#include "common_util/steady_clock.h"

namespace common_util
{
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

}  // namespace common_util
