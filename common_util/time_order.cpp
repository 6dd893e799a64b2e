/*
 * Numbers events from one atomic counter shared by the process.
 */
#include "common_util/time_order.h"

#include <atomic>

namespace common_util
{

namespace
{

std::atomic<TimeOrder> & Sequence()
{
  static std::atomic<TimeOrder> sequence{0};
  return sequence;
}

}  // namespace

TimeOrder NextTimeOrder()
{
  // fetch_add returns the old value, so the first place is 1.
  return Sequence().fetch_add(1) + 1;
}

}  // namespace common_util
