/*
 * Converts between geometry_msgs messages and tf2 math types, and applies a TransformStamped to
 * message values. Composite conversions are built from smaller ones: stamped values hand their
 * payload to the Transform or Pose overloads, which use those for vectors and quaternions. The
 * doTransform specializations compute in tf2 types and write a message back. Together with the
 * getTimestamp and getFrameId specializations they let generic code such as
 * tf2_ros::BufferInterface::transform look up a transform for a message and apply it.
 */
#ifndef TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
#define TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_

#include <string>

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{

namespace detail
{

inline TimePoint TimeFromMsg(const builtin_interfaces::msg::Time & stamp)
{
  return TimePoint(std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
}

inline builtin_interfaces::msg::Time TimeToMsg(const TimePoint & time)
{
  const auto nanoseconds = time.time_since_epoch().count();
  builtin_interfaces::msg::Time stamp;
  // Quotient and remainder split the count: 1500000000 ns gives sec 1 and nanosec 500000000. The
  // quotient must fit in 32 signed bits.
  stamp.sec = static_cast<int32_t>(nanoseconds / 1000000000);
  stamp.nanosec = static_cast<uint32_t>(nanoseconds % 1000000000);
  return stamp;
}

// Takes just the rotation and translation; frames and time are left to the caller.
inline Transform TransformFromMsg(const geometry_msgs::msg::TransformStamped & t)
{
  const auto & r = t.transform.rotation;
  const auto & v = t.transform.translation;
  return Transform(Quaternion(r.x, r.y, r.z, r.w), Vector3(v.x, v.y, v.z));
}

}  // namespace detail

// Vector3

inline geometry_msgs::msg::Vector3 toMsg(const tf2::Vector3 & in)
{
  geometry_msgs::msg::Vector3 out;
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Vector3 & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

// Point

inline geometry_msgs::msg::Point & toMsg(const tf2::Vector3 & in, geometry_msgs::msg::Point & out)
{
  // The message is an output argument because the one-argument toMsg already returns a Vector3
  // message, and overloads cannot differ in return type alone.
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Point & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

// Quaternion

inline geometry_msgs::msg::Quaternion toMsg(const tf2::Quaternion & in)
{
  geometry_msgs::msg::Quaternion out;
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  out.w = in.getW();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Quaternion & in, tf2::Quaternion & out)
{
  out = tf2::Quaternion(in.x, in.y, in.z, in.w);
}

// Transform

inline geometry_msgs::msg::Transform toMsg(const tf2::Transform & in)
{
  geometry_msgs::msg::Transform out;
  out.translation = toMsg(in.getOrigin());
  // tf2::Transform stores its rotation as a matrix, so the quaternion is rebuilt from it. As q and
  // -q give the same matrix, a round trip may return the components with their signs flipped.
  out.rotation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Transform & in, tf2::Transform & out)
{
  tf2::Vector3 origin;
  fromMsg(in.translation, origin);
  tf2::Quaternion rotation;
  fromMsg(in.rotation, rotation);
  out.setOrigin(origin);
  out.setRotation(rotation);
}

// Pose

inline geometry_msgs::msg::Pose & toMsg(const tf2::Transform & in, geometry_msgs::msg::Pose & out)
{
  toMsg(in.getOrigin(), out.position);
  out.orientation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Pose & in, tf2::Transform & out)
{
  out.setOrigin(tf2::Vector3(in.position.x, in.position.y, in.position.z));
  tf2::Quaternion rotation;
  fromMsg(in.orientation, rotation);
  out.setRotation(rotation);
}

// Stamped transforms and poses

inline geometry_msgs::msg::TransformStamped toMsg(const tf2::Stamped<tf2::Transform> & in)
{
  geometry_msgs::msg::TransformStamped out;
  out.header.stamp = detail::TimeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  // The cast picks the plain Transform overload; without it this function would be chosen again,
  // and its TransformStamped result does not fit the field. Stamped has no child frame, so
  // child_frame_id is left for the caller to set.
  out.transform = toMsg(static_cast<const tf2::Transform &>(in));
  return out;
}

inline void fromMsg(
  const geometry_msgs::msg::TransformStamped & in, tf2::Stamped<tf2::Transform> & out)
{
  out.stamp_ = detail::TimeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  tf2::Transform transform;
  fromMsg(in.transform, transform);
  out.setData(transform);
}

inline geometry_msgs::msg::PoseStamped & toMsg(
  const tf2::Stamped<tf2::Transform> & in, geometry_msgs::msg::PoseStamped & out)
{
  out.header.stamp = detail::TimeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  toMsg(static_cast<const tf2::Transform &>(in), out.pose);
  return out;
}

inline void fromMsg(const geometry_msgs::msg::PoseStamped & in, tf2::Stamped<tf2::Transform> & out)
{
  out.stamp_ = detail::TimeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  tf2::Transform transform;
  fromMsg(in.pose, transform);
  out.setData(transform);
}

// Time and frame of the stamped messages

template<>
inline TimePoint getTimestamp(const geometry_msgs::msg::PoseStamped & t)
{
  return detail::TimeFromMsg(t.header.stamp);
}

template<>
inline std::string getFrameId(const geometry_msgs::msg::PoseStamped & t)
{
  return t.header.frame_id;
}

template<>
inline TimePoint getTimestamp(const geometry_msgs::msg::PoseWithCovarianceStamped & t)
{
  return detail::TimeFromMsg(t.header.stamp);
}

template<>
inline std::string getFrameId(const geometry_msgs::msg::PoseWithCovarianceStamped & t)
{
  return t.header.frame_id;
}

template<>
inline TimePoint getTimestamp(const geometry_msgs::msg::TransformStamped & t)
{
  return detail::TimeFromMsg(t.header.stamp);
}

template<>
inline std::string getFrameId(const geometry_msgs::msg::TransformStamped & t)
{
  return t.header.frame_id;
}

// Applying a transform

template<>
inline void doTransform(
  const geometry_msgs::msg::Vector3 & t_in, geometry_msgs::msg::Vector3 & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  // A direction: rotated only.
  const tf2::Transform t = detail::TransformFromMsg(transform);
  // getBasis leaves out the origin, so with a quarter turn about Z and translation (1, 0, 0) the
  // vector (1, 0, 0) becomes (0, 1, 0).
  t_out = toMsg(t.getBasis() * tf2::Vector3(t_in.x, t_in.y, t_in.z));
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Point & t_in, geometry_msgs::msg::Point & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  const tf2::Transform t = detail::TransformFromMsg(transform);
  // Rotates, then adds the translation: with a quarter turn about Z and translation (1, 0, 0) the
  // point (1, 0, 0) becomes (1, 1, 0).
  toMsg(t * tf2::Vector3(t_in.x, t_in.y, t_in.z), t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Quaternion & t_in, geometry_msgs::msg::Quaternion & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  const tf2::Transform t = detail::TransformFromMsg(transform);
  // Quaternion products apply right to left, so the transform's rotation stands on the left to act
  // after the input's own. Swapping them would turn the result about the input's axes instead.
  t_out = toMsg(t.getRotation() * tf2::Quaternion(t_in.x, t_in.y, t_in.z, t_in.w));
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Pose & t_in, geometry_msgs::msg::Pose & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform pose;
  fromMsg(t_in, pose);
  // The pose acts as a transform into its source frame, so the product with the transform on its
  // left leads on to the target frame. t_in has been read in full by now, so t_out may be the same
  // object.
  toMsg(detail::TransformFromMsg(transform) * pose, t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::PoseStamped & t_in, geometry_msgs::msg::PoseStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  // Uses the Pose specialization, which has to be declared above this call: specializing a
  // template after its first implicit use is ill-formed.
  doTransform(t_in.pose, t_out.pose, transform);
  // The result is expressed in the transform's parent frame and takes the transform's time, not
  // the input's.
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::TransformStamped & t_in, geometry_msgs::msg::TransformStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform input;
  fromMsg(t_in.transform, input);
  t_out.transform = toMsg(detail::TransformFromMsg(transform) * input);
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
  // The input's child is still what the result describes; its parent is what changed.
  t_out.child_frame_id = t_in.child_frame_id;
}

}  // namespace tf2

#endif  // TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
