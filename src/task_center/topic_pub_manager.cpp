/*
 * Gathers the task center's topic publishers behind one process-wide object, so that they are
 * created on a lifecycle node and reset together.
 */
#include "task_center/topic_pub_manager.h"

#include <iostream>

#include "task_center/process_wide.h"

namespace task_center
{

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

// Built on the first call, which C++ makes safe between threads, and never deleted, so the pointer
// stays valid until the process ends.
TopicPubManager * TopicPubManager::GetInstance()
{
  static TopicPubManager * const manager = new TopicPubManager();
  return manager;
}

// The publishers differ in type, hence the generic callable. A new publisher must be listed here
// as well as in the constructor, or `Init` and `Reset` pass it over.
template<typename Fn>
void TopicPubManager::ForEachPublisher(Fn fn)
{
  fn(publisher_cmd_vel);
  fn(publisher_fsm_status);
  fn(publisher_task_and_map_id);
  fn(publisher_init_location);
  fn(publisher_align);
  fn(publisher_robot_event);
  fn(publisher_clean_zone_status);
  fn(publisher_exception_handle);
  fn(publisher_task_progress);
}

void TopicPubManager::Init(
  const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
  const rclcpp::CallbackGroup::SharedPtr & group)
{
  ForEachPublisher([&](auto * publisher) {publisher->CreatePublisher(node, group);});
}

// Drops what `Init` created but keeps the publisher objects, so the pointers held here remain
// usable for another `Init`.
void TopicPubManager::Reset()
{
  ForEachPublisher([](auto * publisher) {publisher->ResetPublisher();});
}

void TopicPubManager::PublishExceptionHandle(const int & code)
{
  velkaron_protocol::msg::ExceptionHandle msg;
  msg.error_code = code;
  publisher_exception_handle->Publish(msg);
}

}  // namespace task_center
