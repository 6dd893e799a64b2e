#include "rclcpp/service.hpp"

#include <memory>
#include <string>
#include <utility>

#include "./entity_queues.hpp"

namespace rclcpp
{

ServiceBase::ServiceBase(
  const std::string & service_name, const detail::TypeKey & type,
  const rmw_qos_profile_t & qos_profile)
: service_name_(service_name),
  queue_(std::make_shared<detail::RequestQueue>(
      detail::QueueCapacity(qos_profile), GetGroupLink())),
  link_(detail::Transport::Get().AddService(service_name, type, qos_profile, queue_))
{}

ServiceBase::~ServiceBase() = default;

const char * ServiceBase::get_service_name() {return service_name_.c_str();}

bool ServiceBase::TakeReady(detail::TakenWork & work, SteadyTime &)
{
  detail::IdAndPayload item;
  if (!queue_->Pop(item)) {
    return false;
  }
  work.request_id = item.first;
  work.message = std::move(item.second);
  return true;
}

bool ServiceBase::HasReady()
{
  return !queue_->Empty();
}

void ServiceBase::ExecuteTaken(detail::TakenWork & work)
{
  HandleRequest(work.request_id, std::const_pointer_cast<void>(work.message));
}

void ServiceBase::SendTypeErasedResponse(
  const rmw_request_id_t & id, const std::shared_ptr<void> & response)
{
  link_->SendResponse(id, response);
}

}  // namespace rclcpp
