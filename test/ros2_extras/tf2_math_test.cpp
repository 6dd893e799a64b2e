#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/utils.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace
{

constexpr double kEps = 1e-9;

struct RpyCase
{
  double roll;
  double pitch;
  double yaw;
};

void PrintTo(const RpyCase & c, std::ostream * os)
{
  *os << "rpy(" << c.roll << ", " << c.pitch << ", " << c.yaw << ")";
}

class RpyRoundTrip : public ::testing::TestWithParam<RpyCase> {};

TEST_P(RpyRoundTrip, MatrixGivesBackTheAnglesAndGetYawAgrees)
{
  const RpyCase c = GetParam();
  tf2::Quaternion q;
  q.setRPY(c.roll, c.pitch, c.yaw);
  double roll = 0, pitch = 0, yaw = 0;
  tf2::Matrix3x3(q).getRPY(roll, pitch, yaw);
  EXPECT_NEAR(roll, c.roll, kEps);
  EXPECT_NEAR(pitch, c.pitch, kEps);
  EXPECT_NEAR(yaw, c.yaw, kEps);
  EXPECT_NEAR(tf2::getYaw(q), c.yaw, kEps);
  // The length of the quaternion does not reach the angles.
  tf2::Matrix3x3(q * 3.0).getRPY(roll, pitch, yaw);
  EXPECT_NEAR(yaw, c.yaw, kEps);
  EXPECT_NEAR(tf2::getYaw(q * 0.25), c.yaw, kEps);
}

INSTANTIATE_TEST_SUITE_P(
  Angles, RpyRoundTrip,
  ::testing::Values(
    RpyCase{0, 0, 0}, RpyCase{0, 0, 0.5}, RpyCase{0, 0, -3.0}, RpyCase{0.3, -0.2, 2.5},
    RpyCase{-1.0, 1.2, -1.7}, RpyCase{0, 1.5, 3.1}));

// At a pitch of +-90 degrees the two tf2 formulas part: Matrix3x3 puts the turn into roll and
// reports yaw 0, getYaw puts it into yaw (and does so already within 1e-5 of the pole).
struct SingularCase
{
  const char * name;
  tf2::Quaternion q;  // chosen so that |m20| comes out as exactly 1
  double matrix_pitch;
  double get_yaw;
};

void PrintTo(const SingularCase & c, std::ostream * os) {*os << c.name;}

class SingularPitch : public ::testing::TestWithParam<SingularCase> {};

TEST_P(SingularPitch, MatrixYawIsZeroAndGetYawTakesTheWholeTurn)
{
  const SingularCase c = GetParam();
  const tf2::Matrix3x3 m(c.q);
  ASSERT_GE(std::fabs(m[2].x()), 1.0);
  double yaw = 1, pitch = 0, roll = 0;
  m.getEulerYPR(yaw, pitch, roll);
  EXPECT_EQ(yaw, 0.0);
  EXPECT_NEAR(pitch, c.matrix_pitch, kEps);
  EXPECT_NEAR(roll, std::atan2(m[2].y(), m[2].z()), kEps);
  m.getEulerYPR(yaw, pitch, roll, 2);
  EXPECT_EQ(yaw, 0.0);
  EXPECT_NEAR(tf2::getYaw(c.q), c.get_yaw, kEps);
}

INSTANTIATE_TEST_SUITE_P(
  Poles, SingularPitch,
  ::testing::Values(
    SingularCase{"pitch_up", tf2::Quaternion(0, 1, 0, 1), M_PI / 2, M_PI},
    SingularCase{"pitch_down", tf2::Quaternion(0, -1, 0, 1), -M_PI / 2, M_PI},
    SingularCase{"pitch_up_yaw_90", tf2::Quaternion(-1, 1, 1, 1), M_PI / 2, 1.5 * M_PI},
    SingularCase{"pitch_down_yaw_90", tf2::Quaternion(1, -1, 1, 1), -M_PI / 2, 0.5 * M_PI}),
  [](const ::testing::TestParamInfo<SingularCase> & info) {return std::string(info.param.name);});

TEST(Tf2Quaternion, ProductAngleAxisAndRotation)
{
  const tf2::Quaternion a(tf2::Vector3(0, 0, 1), 0.4);
  const tf2::Quaternion b(tf2::Vector3(0, 0, 2), 0.5);  // axis need not be unit
  const tf2::Quaternion ab = a * b;
  EXPECT_NEAR(ab.getAngle(), 0.9, kEps);
  EXPECT_NEAR(ab.getAxis().z(), 1.0, kEps);
  EXPECT_NEAR(tf2::getYaw(ab), 0.9, kEps);

  const tf2::Quaternion identity = a * a.inverse();
  EXPECT_NEAR(identity.w(), 1.0, kEps);
  EXPECT_EQ(tf2::Quaternion().getAxis(), tf2::Vector3(1, 0, 0));

  const tf2::Vector3 turned = tf2::quatRotate(tf2::Quaternion(tf2::Vector3(0, 0, 1), M_PI / 2),
      tf2::Vector3(1, 0, 0));
  EXPECT_NEAR(turned.x(), 0.0, kEps);
  EXPECT_NEAR(turned.y(), 1.0, kEps);

  tf2::Quaternion q(0, 0, 3, 4);
  q.normalize();
  EXPECT_NEAR(q.length(), 1.0, kEps);
  EXPECT_NEAR(q.z(), 0.6, kEps);
}

TEST(Tf2Quaternion, SlerpTakesTheShortArc)
{
  const tf2::Quaternion from(tf2::Vector3(0, 0, 1), 0.0);
  const tf2::Quaternion to(tf2::Vector3(0, 0, 1), M_PI / 2);
  EXPECT_NEAR(tf2::getYaw(tf2::slerp(from, to, 0.5)), M_PI / 4, kEps);
  // The same rotation with the opposite sign still interpolates the short way.
  EXPECT_NEAR(tf2::getYaw(tf2::slerp(from, -to, 0.5)), M_PI / 4, kEps);
}

TEST(Tf2Matrix, RotationRoundTripAndInverse)
{
  tf2::Quaternion q;
  q.setRPY(0.1, -0.7, 2.9);
  tf2::Quaternion back;
  tf2::Matrix3x3(q).getRotation(back);
  EXPECT_NEAR(std::fabs(back.dot(q)), 1.0, kEps);

  const tf2::Matrix3x3 m(q);
  const tf2::Matrix3x3 product = m * m.inverse();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, kEps);
    }
  }
}

TEST(Tf2Transform, ComposesAndInverts)
{
  const tf2::Transform a(tf2::Quaternion(tf2::Vector3(0, 0, 1), M_PI / 2), tf2::Vector3(1, 2, 0));
  const tf2::Vector3 p = a * tf2::Vector3(1, 0, 0);
  EXPECT_NEAR(p.x(), 1.0, kEps);
  EXPECT_NEAR(p.y(), 3.0, kEps);

  const tf2::Transform identity = a * a.inverse();
  EXPECT_NEAR(identity.getOrigin().length(), 0.0, kEps);
  EXPECT_NEAR(identity.getRotation().w(), 1.0, kEps);
  const tf2::Vector3 same = a.inverseTimes(a) * tf2::Vector3(4, 5, 6);
  EXPECT_NEAR(same.distance(tf2::Vector3(4, 5, 6)), 0.0, kEps);
}

TEST(Tf2GeometryMsgs, ConversionsRoundTrip)
{
  tf2::Quaternion q;
  q.setRPY(0, 0, 1.0);
  const geometry_msgs::msg::Quaternion msg = tf2::toMsg(q);
  EXPECT_NEAR(msg.z, std::sin(0.5), kEps);
  EXPECT_NEAR(msg.w, std::cos(0.5), kEps);
  tf2::Quaternion back;
  tf2::fromMsg(msg, back);
  EXPECT_EQ(back, q);
  tf2::Quaternion converted;
  tf2::convert(msg, converted);
  EXPECT_EQ(converted, q);
  EXPECT_NEAR(tf2::getYaw(msg), 1.0, kEps);

  const tf2::Transform t(q, tf2::Vector3(1, 2, 3));
  tf2::Transform t_back;
  tf2::fromMsg(tf2::toMsg(t), t_back);
  EXPECT_NEAR(t_back.getOrigin().distance(t.getOrigin()), 0.0, kEps);
  EXPECT_NEAR(std::fabs(t_back.getRotation().dot(q)), 1.0, kEps);
}

TEST(Tf2GeometryMsgs, DoTransformComposesAPose)
{
  // A pose given relative to a frame placed at (2, 1) with yaw 90 degrees.
  geometry_msgs::msg::TransformStamped frame;
  frame.header.frame_id = "map";
  frame.child_frame_id = "lift_frame";
  frame.transform.translation.x = 2.0;
  frame.transform.translation.y = 1.0;
  frame.transform.rotation = tf2::toMsg(tf2::Quaternion(tf2::Vector3(0, 0, 1), M_PI / 2));

  geometry_msgs::msg::Pose offset;
  offset.position.x = 0.5;
  offset.position.y = 0.25;
  offset.orientation = tf2::toMsg(tf2::Quaternion(tf2::Vector3(0, 0, 1), 0.3));

  geometry_msgs::msg::Pose out;
  tf2::doTransform(offset, out, frame);
  EXPECT_NEAR(out.position.x, 2.0 - 0.25, kEps);
  EXPECT_NEAR(out.position.y, 1.0 + 0.5, kEps);
  EXPECT_NEAR(out.position.z, 0.0, kEps);
  EXPECT_NEAR(tf2::getYaw(out.orientation), M_PI / 2 + 0.3, kEps);
}

}  // namespace
