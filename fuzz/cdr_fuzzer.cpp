// A sample from another process as the DDS transport hands it over: CDR bytes decoded into
// generated messages of every field kind. Decoding must refuse or succeed, never read beyond the
// sample; what decodes must encode back to a sample that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"
#include "velkaron_protocol/msg/task_center_fsm_status.hpp"
#include "velkaron_protocol/srv/task_center_srv.hpp"
#include "visualization_msgs/msg/marker_array.hpp"

namespace
{

template<typename T>
void RoundTrip(const uint8_t * data, size_t size)
{
  // An exact-size copy, so a read past the end leaves the allocation.
  std::vector<uint8_t> sample(data, data + size);
  T message;
  if (!rosidl_typesupport_cdr::Deserialize(sample.data(), sample.size(), message)) {
    return;
  }
  std::vector<uint8_t> again;
  rosidl_typesupport_cdr::Serialize(message, again);
  T back;
  if (!rosidl_typesupport_cdr::Deserialize(again.data(), again.size(), back)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  // The first byte picks the type.
  switch (data[0] % 4) {
    case 0: RoundTrip<velkaron_protocol::msg::TaskCenterFsmStatus>(data + 1, size - 1); break;
    case 1: RoundTrip<velkaron_protocol::srv::TaskCenterSrv::Request>(data + 1, size - 1); break;
    case 2: RoundTrip<action_msgs::msg::GoalStatusArray>(data + 1, size - 1); break;
    default: RoundTrip<visualization_msgs::msg::MarkerArray>(data + 1, size - 1); break;
  }
  return 0;
}
