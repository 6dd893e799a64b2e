#ifndef COMMON_UTIL_TIME_ORDER_H
#define COMMON_UTIL_TIME_ORDER_H

#include <cstdint>

namespace common_util
{

// A place in time from the task center's one monotonic sequence, shared by the nodes of the
// process: every stop, request, resume and cancel-all takes a place from it, and the task
// center's arbiter of order in time (task_center/order_arbiter.h) decides between them by their
// places, never by wall-clock times (which step back). 0 is before every place handed out.
using TimeOrder = uint64_t;

// A new place, later than every place handed out before; any thread.
TimeOrder NextTimeOrder();

// The payload by which the exception handling center names itself in its pause and resume
// requests of "do_task" (7/504, 7/505), which carry no other payload: its resume lifts only the
// pause it asked for. Any other payload, an empty one included, is the operator's.
inline constexpr char kExceptionCenterRequester[] = "exception_handle_center";

}  // namespace common_util

#endif  // COMMON_UTIL_TIME_ORDER_H
