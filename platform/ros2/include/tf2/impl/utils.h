/*
 * Turns the rotation held by quaternions, poses and transforms, plain or stamped, into a
 * tf2::Quaternion and works out yaw, pitch and roll from it. The toQuaternion overloads peel off
 * the wrapper and end in a component copy or in Transform::getRotation, so the angle formulas
 * exist once, for one type. getYaw runs the full getEulerYPR and drops the other two angles.
 */
#ifndef TF2__IMPL__UTILS_H_
#define TF2__IMPL__UTILS_H_

#include <cmath>

#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{
namespace impl
{

inline tf2::Quaternion toQuaternion(const tf2::Quaternion & q) {return q;}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::Quaternion & q)
{
  return tf2::Quaternion(q.x, q.y, q.z, q.w);
}

// Returning by value slices off the stamp and frame.
inline tf2::Quaternion toQuaternion(const tf2::Stamped<tf2::Quaternion> & q) {return q;}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::Pose & pose)
{
  return toQuaternion(pose.orientation);
}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::PoseStamped & pose)
{
  return toQuaternion(pose.pose.orientation);
}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::Transform & transform)
{
  return toQuaternion(transform.rotation);
}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::TransformStamped & transform)
{
  return toQuaternion(transform.transform.rotation);
}

inline tf2::Quaternion toQuaternion(const tf2::Transform & transform)
{
  return transform.getRotation();
}

/// Yaw about Z, pitch about Y, roll about X. Near a pitch of +-pi/2 (|sin pitch| >= 0.99999)
/// roll is taken as 0 and the whole turn goes into yaw.
inline void getEulerYPR(const tf2::Quaternion & q, double & yaw, double & pitch, double & roll)
{
  // The sum of these four squares is a divisor below, so the quaternion must not be zero.
  const double sqx = q.x() * q.x();
  const double sqy = q.y() * q.y();
  const double sqz = q.z() * q.z();
  const double sqw = q.w() * q.w();
  // Dividing by the squared norm makes the result independent of the quaternion's length.
  const double sarg = -2 * (q.x() * q.z() - q.w() * q.y()) / (sqx + sqy + sqz + sqw);
  if (sarg <= -0.99999) {
    pitch = -0.5 * M_PI;
    roll = 0;
    yaw = -2 * std::atan2(q.y(), q.x());
  } else if (sarg >= 0.99999) {
    pitch = 0.5 * M_PI;
    roll = 0;
    yaw = 2 * std::atan2(q.y(), q.x());
  } else {
    // Here |sarg| is below 0.99999, so asin is within its domain and cos(pitch), a common factor
    // of the atan2 arguments, cannot vanish. A quarter turn about Z, z = w = 0.7071, gives sarg 0,
    // pitch 0, roll atan2(0, 1) = 0 and yaw atan2(1, 0) = pi/2.
    pitch = std::asin(sarg);
    roll = std::atan2(2 * (q.y() * q.z() + q.w() * q.x()), sqw - sqx - sqy + sqz);
    yaw = std::atan2(2 * (q.x() * q.y() + q.w() * q.z()), sqw + sqx - sqy - sqz);
  }
}

inline double getYaw(const tf2::Quaternion & q)
{
  double yaw = 0;
  double pitch = 0;
  double roll = 0;
  getEulerYPR(q, yaw, pitch, roll);
  return yaw;
}

}  // namespace impl
}  // namespace tf2

#endif  // TF2__IMPL__UTILS_H_
