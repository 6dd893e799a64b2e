/*
 * Connects a service client to the transport: requests go out through link_, and responses arrive
 * in queue_. The receiving side runs in steps: HasReady peeks, TakeReady moves one response into a
 * work item, and ExecuteTaken passes that item to HandleResponse. Waiting for a service also ends
 * when the context shuts down.
 */
#include "rclcpp/client.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "./entity_queues.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{

// link_ is built from queue_, so queue_ has to stay declared ahead of link_ in the class.
ClientBase::ClientBase(
  const std::string & service_name, const detail::TypeKey & type,
  const rmw_qos_profile_t & qos_profile, rclcpp::Context::SharedPtr context)
: service_name_(service_name), context_(std::move(context)),
  queue_(std::make_shared<detail::ResponseQueue>(GetGroupLink())),
  link_(detail::Transport::Get().AddClient(service_name, type, qos_profile, queue_))
{}

ClientBase::~ClientBase() = default;

const char * ClientBase::get_service_name() const {return service_name_.c_str();}

bool ClientBase::service_is_ready() const {return link_->ServiceIsReady();}

bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
{
  if (!context_ || !context_->is_valid()) {
    return false;
  }
  if (link_->ServiceIsReady()) {
    return true;
  }
  // A zero timeout is a single poll; a negative one waits without a deadline.
  if (timeout == std::chrono::nanoseconds::zero()) {
    return false;
  }
  auto deadline = timeout < std::chrono::nanoseconds::zero() ?
    std::chrono::steady_clock::time_point::max() : detail::DeadlineAfter(timeout);
  auto handle = context_->add_on_shutdown_callback(
    []() {detail::Transport::Get().WakeGraphWaiters();});
  detail::Transport::Get().WaitForGraph(
    [this]() {return !context_->is_valid() || link_->ServiceIsReady();}, deadline);
  context_->remove_on_shutdown_callback(handle);
  // Both conditions are read afresh, since the wait may have ended by timeout, shutdown or a
  // service appearing.
  return context_->is_valid() && link_->ServiceIsReady();
}

int64_t ClientBase::NextSequenceNumber()
{
  return next_sequence_number_++;
}

void ClientBase::SendTypeErasedRequest(
  int64_t sequence_number, const std::shared_ptr<void> & request)
{
  // A failed send is only logged at debug level; the caller gets no error.
  if (!link_->SendRequest(sequence_number, request)) {
    RCLCPP_DEBUG(
      rclcpp::get_logger("rclcpp"), "No service '%s' for request %ld; it is dropped",
      service_name_.c_str(), static_cast<long>(sequence_number));  // NOLINT(runtime/int)
  }
}

bool ClientBase::TakeReady(detail::TakenWork & work, SteadyTime &)
{
  detail::IdAndPayload item;
  // An earlier HasReady reserves nothing, so an empty queue is a normal outcome here and leaves
  // work untouched.
  if (!queue_->Pop(item)) {
    return false;
  }
  work.request_id = item.first;
  work.message = std::move(item.second);
  return true;
}

bool ClientBase::HasReady()
{
  return !queue_->Empty();
}

void ClientBase::ExecuteTaken(detail::TakenWork & work)
{
  HandleResponse(work.request_id, std::const_pointer_cast<void>(work.message));
}

}  // namespace rclcpp
