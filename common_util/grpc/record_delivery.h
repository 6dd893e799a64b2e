// What a server's answer to one record means for the outbox that holds it.
#ifndef COMMON_UTIL_GRPC_RECORD_DELIVERY_H
#define COMMON_UTIL_GRPC_RECORD_DELIVERY_H

#include <grpc/impl/codegen/grpc_types.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

#include "common_util/record_outbox.h"

namespace common_util
{

// The largest message a gRPC server takes unless it is told otherwise.
constexpr size_t kGrpcDefaultLargestMessage = GRPC_DEFAULT_MAX_RECV_MESSAGE_LENGTH;
// Whether a RESOURCE_EXHAUSTED answer speaks of the message's size: it names the message and its
// size ("Received message larger than max", "gRPC message exceeds maximum size", "Received message
// exceeds the maximum configured message size."), in any case, whatever library words it; a
// quota's or a rate limit's answer names no size.
inline bool SaysMessageTooLarge(const std::string & text)
{
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
    [](unsigned char c) {return static_cast<char>(std::tolower(c));});
  const auto says = [&lower](const char * words) {return lower.find(words) != std::string::npos;};
  return says("message") &&
         (says("size") || says("larger") || says("too large") || says("too big") ||
         says("length"));
}

// The answer to a record of `record_bytes` bytes. Refused: the answer is about this record and no
// later try of the same bytes is taken, so it must not hold back the records behind it. Failed:
// the server, the link or the robot's standing with the site, which a later try may find mended;
// an answer every record would get alike is about the server, never about one record.
inline RecordOutbox::Delivery DeliveryOf(const grpc::Status & status, size_t record_bytes)
{
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
    // Held by the server already: a call whose answer was lost reached it.
    case grpc::StatusCode::ALREADY_EXISTS:
      return RecordOutbox::Delivery::kAccepted;
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::OUT_OF_RANGE:
    // What the record names is unknown to the site, or in a state the record cannot change.
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::FAILED_PRECONDITION:
      return RecordOutbox::Delivery::kRefused;
    // The server does not serve the method (yet): an older or half-deployed site, or another
    // service at the address, answers every record so; kept and sent again once it does.
    case grpc::StatusCode::UNIMPLEMENTED:
      return RecordOutbox::Delivery::kFailed;
    // Past the size a server takes unless told otherwise, or past the size the server says it
    // takes (gRPC's own text for its message limit), the answer is about the record's size, not a
    // quota that a later try finds replenished. The client itself sends any size.
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return record_bytes > kGrpcDefaultLargestMessage ||
             SaysMessageTooLarge(status.error_message()) ?
             RecordOutbox::Delivery::kRefused : RecordOutbox::Delivery::kFailed;
    // CANCELLED, UNKNOWN, DEADLINE_EXCEEDED, PERMISSION_DENIED, UNAUTHENTICATED, ABORTED,
    // INTERNAL, UNAVAILABLE, DATA_LOSS: the call or the server, not the record.
    default:
      return RecordOutbox::Delivery::kFailed;
  }
}

}  // namespace common_util

#endif  // COMMON_UTIL_GRPC_RECORD_DELIVERY_H
