#include "task_center/topic_pub_manager.h"

#include <iostream>

namespace task_center
{

namespace
{

// Wrappers live until the process ends; they are never destroyed, so no publisher outlives
// the middleware during static destruction.
template<typename Wrapper>
Wrapper * ProcessWide()
{
  static Wrapper * const wrapper = new Wrapper();
  return wrapper;
}

}  // namespace

TopicPubManager::TopicPubManager()
: publisher_cmd_vel(ProcessWide<PublisherCmdVel>()),
  publisher_fsm_status(ProcessWide<PublisherFsmStatus>()),
  publisher_task_and_map_id(ProcessWide<PublisherTaskAndMapId>()),
  publisher_init_location(ProcessWide<PublisherInitLocation>()),
  publisher_align(ProcessWide<PublisherAlign>()),
  publisher_robot_event(ProcessWide<PublisherRobotEvent>()),
  publisher_clean_zone_status(ProcessWide<PublisherCleanZoneStatus>()),
  publisher_exception_handle(ProcessWide<PublisherExceptionHandle>()),
  publisher_task_progress(ProcessWide<PublisherTaskProgress>())
{
  std::cout << "Finish Init TopicPubManager" << std::endl;
}

TopicPubManager * TopicPubManager::GetInstance()
{
  static TopicPubManager * const manager = new TopicPubManager();
  return manager;
}

void TopicPubManager::Init(
  const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
  const rclcpp::CallbackGroup::SharedPtr & group)
{
  publisher_cmd_vel->CreatePublisher(node, group);
  publisher_fsm_status->CreatePublisher(node, group);
  publisher_task_and_map_id->CreatePublisher(node, group);
  publisher_init_location->CreatePublisher(node, group);
  publisher_align->CreatePublisher(node, group);
  publisher_robot_event->CreatePublisher(node, group);
  publisher_clean_zone_status->CreatePublisher(node, group);
  publisher_exception_handle->CreatePublisher(node, group);
  publisher_task_progress->CreatePublisher(node, group);
}

void TopicPubManager::Reset()
{
  publisher_cmd_vel->ResetPublisher();
  publisher_fsm_status->ResetPublisher();
  publisher_task_and_map_id->ResetPublisher();
  publisher_init_location->ResetPublisher();
  publisher_align->ResetPublisher();
  publisher_robot_event->ResetPublisher();
  publisher_clean_zone_status->ResetPublisher();
  publisher_exception_handle->ResetPublisher();
  publisher_task_progress->ResetPublisher();
}

void TopicPubManager::PublishExceptionHandle(const int & code)
{
  velkaron_protocol::msg::ExceptionHandle msg;
  msg.error_code = code;
  publisher_exception_handle->Publish(msg);
}

}  // namespace task_center
