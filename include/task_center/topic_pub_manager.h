/*
 * Gives each outgoing topic of the task center its own wrapper type, which fixes the message type,
 * topic name and queue depth, and gathers the wrappers in one shared record. The sending itself is
 * inherited from TopicPubBase: Publish locks the wrapper, keeps the message, runs PrePublish and
 * then sends if a publisher exists. Init has to run before anything reaches the wire; before it,
 * and after Reset, a published message is only kept and can still be read with GetMsg.
 */
#ifndef TASK_CENTER_TOPIC_PUB_MANAGER_H
#define TASK_CENTER_TOPIC_PUB_MANAGER_H

#include <cstdint>
#include <memory>

#include <geometry_msgs/msg/twist.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/msg/align.hpp>
#include <velkaron_protocol/msg/clean_zone_status.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/task_and_map_id.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>
#include <velkaron_protocol/msg/task_progress.hpp>

#include "task_center/task_center_constants.h"
#include "task_center/topic_pub_base.h"

namespace task_center
{

// Depth of "robot_event" and "exception_handle", which may see bursts; one for the others.
constexpr int32_t kBurstTopicDepth = 10;
// Passed to KeepLast, so a newer message replaces one still waiting: a slow reader gets the
// current state, not the steps that led to it.
constexpr int32_t kLatestOnlyTopicDepth = 1;

// With a depth of one, a zero Twist takes the place of an older speed still in the queue instead
// of waiting behind it.
class PublisherCmdVel : public TopicPubBase<geometry_msgs::msg::Twist>
{
public:
  PublisherCmdVel()
  : TopicPubBase(pub_topic::cmd_vel, kLatestOnlyTopicDepth) {}
  // Runs with the wrapper's non-recursive mutex held, so an override that calls Publish or GetMsg
  // on the same wrapper would deadlock.
  void PrePublish() override {}
};

class PublisherFsmStatus : public TopicPubBase<velkaron_protocol::msg::TaskCenterFsmStatus>
{
public:
  PublisherFsmStatus()
  : TopicPubBase(pub_topic::fsm_status, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

class PublisherTaskAndMapId : public TopicPubBase<velkaron_protocol::msg::TaskAndMapId>
{
public:
  PublisherTaskAndMapId()
  : TopicPubBase(pub_topic::taskid_and_mapid, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

class PublisherInitLocation : public TopicPubBase<velkaron_protocol::msg::LocalizationMapAndPose>
{
public:
  PublisherInitLocation()
  : TopicPubBase(pub_topic::localization_map_and_pose, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

class PublisherAlign : public TopicPubBase<velkaron_protocol::msg::Align>
{
public:
  PublisherAlign()
  : TopicPubBase(pub_topic::align_request, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

// Events are separate occurrences, so replacing one loses it: if twelve pile up unsent at depth
// ten, the oldest two are dropped.
class PublisherRobotEvent : public TopicPubBase<velkaron_protocol::msg::RobotEvent>
{
public:
  PublisherRobotEvent()
  : TopicPubBase(pub_topic::robot_event, kBurstTopicDepth) {}
  void PrePublish() override {}
};

class PublisherCleanZoneStatus : public TopicPubBase<velkaron_protocol::msg::CleanZoneStatus>
{
public:
  PublisherCleanZoneStatus()
  : TopicPubBase(pub_topic::clean_zone_status, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

class PublisherExceptionHandle : public TopicPubBase<velkaron_protocol::msg::ExceptionHandle>
{
public:
  PublisherExceptionHandle()
  : TopicPubBase(pub_topic::exception_handle, kBurstTopicDepth) {}
  void PrePublish() override {}
};

class PublisherTaskProgress : public TopicPubBase<velkaron_protocol::msg::TaskProgress>
{
public:
  PublisherTaskProgress()
  : TopicPubBase(pub_topic::task_progress, kLatestOnlyTopicDepth) {}
  void PrePublish() override {}
};

// The nine publishers of the task center, one process-wide record built on first use.
struct TopicPubManager
{
  static TopicPubManager * GetInstance();

  // Creates every publisher on `node` in `group`, in slot order, replacing earlier ones.
  void Init(
    const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    const rclcpp::CallbackGroup::SharedPtr & group);
  // Releases every publisher; the kept messages stay.
  void Reset();

  // Publishes one error code on "exception_handle", unconditionally: the error rule decides.
  void PublishExceptionHandle(const int & code);

  // The slots have no initializers, so the constructor must set each one. They keep their concrete
  // types because every message type gives a different base, leaving no common pointer type to
  // loop over; a new slot must also be visited by ForEachPublisher.
  PublisherCmdVel * publisher_cmd_vel;
  PublisherFsmStatus * publisher_fsm_status;
  PublisherTaskAndMapId * publisher_task_and_map_id;
  PublisherInitLocation * publisher_init_location;
  PublisherAlign * publisher_align;
  PublisherRobotEvent * publisher_robot_event;
  PublisherCleanZoneStatus * publisher_clean_zone_status;
  PublisherExceptionHandle * publisher_exception_handle;
  PublisherTaskProgress * publisher_task_progress;

private:
  TopicPubManager();

  // Calls fn with every publisher, in slot order.
  template<typename Fn>
  void ForEachPublisher(Fn fn);
};

}  // namespace task_center

#endif  // TASK_CENTER_TOPIC_PUB_MANAGER_H
