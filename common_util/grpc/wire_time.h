#ifndef COMMON_UTIL_GRPC_WIRE_TIME_H
#define COMMON_UTIL_GRPC_WIRE_TIME_H

#include <cstdint>

#include <google/protobuf/timestamp.pb.h>

namespace common_util
{

// Seconds since the epoch a google.protobuf.Timestamp may name (0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z). The parser does not enforce it, so a peer can send any 64-bit value.
constexpr int64_t kMinWireSeconds = -62135596800;
constexpr int64_t kMaxWireSeconds = 253402300799;

// The one conversion of a time from the wire to seconds since the epoch: false, with `seconds`
// untouched, for a time outside the range above, which no arithmetic after it could take.
inline bool WireSeconds(int64_t wire, int64_t * seconds)
{
  if (wire < kMinWireSeconds || wire > kMaxWireSeconds) {
    return false;
  }
  *seconds = wire;
  return true;
}

inline bool WireSeconds(const google::protobuf::Timestamp & wire, int64_t * seconds)
{
  return wire.nanos() >= 0 && wire.nanos() <= 999999999 && WireSeconds(wire.seconds(), seconds);
}

}  // namespace common_util

#endif  // COMMON_UTIL_GRPC_WIRE_TIME_H
