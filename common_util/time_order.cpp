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

std::atomic<TimeOrder> & OperatorResume()
{
  static std::atomic<TimeOrder> last{0};
  return last;
}

}  // namespace

TimeOrder NextTimeOrder()
{
  return Sequence().fetch_add(1) + 1;
}

void NoteOperatorResume(TimeOrder order)
{
  // Kept as the latest: two resumes noted out of order never move it back.
  TimeOrder last = OperatorResume().load();
  while (last < order && !OperatorResume().compare_exchange_weak(last, order)) {
  }
}

TimeOrder LastOperatorResume()
{
  return OperatorResume().load();
}

}  // namespace common_util
