// What a server's answer to one record means for the outbox that holds it.
#ifndef COMMON_UTIL_GRPC_RECORD_DELIVERY_H
#define COMMON_UTIL_GRPC_RECORD_DELIVERY_H

#include <grpcpp/support/status.h>

#include "common_util/record_outbox.h"

namespace common_util
{

inline RecordOutbox::Delivery DeliveryOf(const grpc::Status & status)
{
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
    // Held by the server already: a call whose answer was lost reached it.
    case grpc::StatusCode::ALREADY_EXISTS:
      return RecordOutbox::Delivery::kAccepted;
    // The record itself is wrong: no later try will be taken.
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::OUT_OF_RANGE:
      return RecordOutbox::Delivery::kRefused;
    default:
      return RecordOutbox::Delivery::kFailed;
  }
}

}  // namespace common_util

#endif  // COMMON_UTIL_GRPC_RECORD_DELIVERY_H
