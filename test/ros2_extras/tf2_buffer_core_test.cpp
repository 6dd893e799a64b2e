/*
 * Checks tf2::BufferCore without a running ROS node: transforms go in through setTransform and
 * come out through lookupTransform and canTransform. The fixture loads one chain with two static
 * links around a moving one that has samples at 1 s and 2 s, plus a separate tree. The tests cover
 * interpolation, the latest common time, inverses, the errors of failed lookups, cache expiry,
 * refused input and clearing. Their expected numbers all follow from the links loaded in SetUp, so
 * changing a link there changes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"
#include "tf2/utils.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace
{

constexpr double kTolerance = 1e-9;

geometry_msgs::msg::TransformStamped Link(
  const std::string & parent, const std::string & child, double seconds, double x, double y,
  double yaw)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  // Rounding down keeps the fraction from going negative, as the unsigned nanosec field requires:
  // 1.5 becomes sec 1 and nanosec 500000000.
  t.header.stamp.sec = static_cast<int32_t>(std::floor(seconds));
  const double fraction = seconds - std::floor(seconds);
  t.header.stamp.nanosec = static_cast<uint32_t>(std::lround(fraction * 1e9));
  t.transform.translation.x = x;
  t.transform.translation.y = y;
  tf2::Quaternion q;
  q.setRPY(0, 0, yaw);
  t.transform.rotation = tf2::toMsg(q);
  return t;
}

double Seconds(const builtin_interfaces::msg::Time & stamp)
{
  return stamp.sec + stamp.nanosec * 1e-9;
}

// map -(static)-> odom -(moving)-> base_footprint -(static)-> laser, plus an unconnected tree.
class BufferCoreTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The last argument marks the link as static, so it holds at any time and its stamp of 0 does
    // not limit lookups.
    ASSERT_TRUE(buffer_.setTransform(Link("map", "odom", 0.0, 10.0, 0.0, 0.0), "test", true));
    ASSERT_TRUE(buffer_.setTransform(Link("odom", "base_footprint", 1.0, 1.0, 0.0, 0.0), "test"));
    ASSERT_TRUE(
      buffer_.setTransform(Link("odom", "base_footprint", 2.0, 3.0, 0.0, M_PI / 2), "test"));
    ASSERT_TRUE(
      buffer_.setTransform(Link("base_footprint", "laser", 0.0, 0.5, 0, 0), "test", true));
    ASSERT_TRUE(buffer_.setTransform(Link("world", "other", 1.0, 0.0, 0.0, 0.0), "test"));
  }

  // Keeps 10 seconds of history behind the newest sample of a moving link.
  tf2::BufferCore buffer_{tf2::durationFromSec(10.0)};
};

TEST_F(BufferCoreTest, InterpolatesAlongTheChain)
{
  // Halfway between the samples the moving link has x = (1 + 3) / 2 = 2 and half of the quarter
  // turn. The static link adds 10, which gives x = 12 and a yaw of 45 degrees.
  const auto t = buffer_.lookupTransform("map", "base_footprint", tf2::timeFromSec(1.5));
  EXPECT_EQ(t.header.frame_id, "map");
  EXPECT_EQ(t.child_frame_id, "base_footprint");
  EXPECT_NEAR(Seconds(t.header.stamp), 1.5, kTolerance);
  EXPECT_NEAR(t.transform.translation.x, 12.0, kTolerance);
  EXPECT_NEAR(tf2::getYaw(t.transform.rotation), M_PI / 4, kTolerance);
}

TEST_F(BufferCoreTest, TimeZeroTakesTheLatestCommonTime)
{
  // Time zero is a request for the newest time at which the whole chain is known. Static links set
  // no bound, so the moving link's last sample at 2 s decides.
  const auto t = buffer_.lookupTransform("map", "laser", tf2::TimePointZero);
  EXPECT_NEAR(Seconds(t.header.stamp), 2.0, kTolerance);
  // The laser sits 0.5 ahead of the base, which faces +y at t = 2.
  EXPECT_NEAR(t.transform.translation.x, 13.0, kTolerance);
  EXPECT_NEAR(t.transform.translation.y, 0.5, kTolerance);
}

TEST_F(BufferCoreTest, ReverseLookupIsTheInverse)
{
  const auto t = buffer_.lookupTransform("laser", "map", tf2::timeFromSec(2.0));
  tf2::Transform forward, backward;
  tf2::fromMsg(buffer_.lookupTransform("map", "laser", tf2::timeFromSec(2.0)).transform, forward);
  tf2::fromMsg(t.transform, backward);
  const tf2::Transform identity = forward * backward;
  EXPECT_NEAR(identity.getOrigin().length(), 0.0, kTolerance);
  // A quaternion and its negative describe the same rotation, so w may come out as 1 or -1 for the
  // identity.
  EXPECT_NEAR(std::fabs(identity.getRotation().w()), 1.0, kTolerance);
}

struct FailureCase
{
  const char * name;
  const char * target;
  const char * source;
  double seconds;  // 0: latest
  // Takes the call to run and checks what it throws. The exception type is hidden inside the
  // function, so cases with different types fit in one table.
  std::function<void(const std::function<void()> &)> expect_throw;
  const char * message_part;
};

void PrintTo(const FailureCase & c, std::ostream * os) {*os << c.name;}

class BufferCoreFailure : public BufferCoreTest, public ::testing::WithParamInterface<FailureCase>
{
};

// EXPECT_THROW needs its exception type at compile time, so each type gets its own instance,
// wrapped in a common signature.
template<class E>
std::function<void(const std::function<void()> &)> Throws()
{
  return [](const std::function<void()> & call) {EXPECT_THROW(call(), E);};
}

TEST_P(BufferCoreFailure, ThrowsTheMatchingTransformException)
{
  const FailureCase c = GetParam();
  const tf2::TimePoint time = c.seconds == 0 ? tf2::TimePointZero : tf2::timeFromSec(c.seconds);
  c.expect_throw([&] {buffer_.lookupTransform(c.target, c.source, time);});
  std::string error;
  // canTransform meets the same failure but returns false and writes the reason to the string
  // instead of throwing.
  EXPECT_FALSE(buffer_.canTransform(c.target, c.source, time, &error));
  EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  // EXPECT_THROW does not hand over the exception it caught, so the lookup is repeated to read the
  // message. Should nothing be thrown, the check above has already failed.
  try {
    buffer_.lookupTransform(c.target, c.source, time);
  } catch (const tf2::TransformException & e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, BufferCoreFailure,
  ::testing::Values(
    FailureCase{"future", "map", "base_footprint", 2.5, Throws<tf2::ExtrapolationException>(),
      "extrapolation into the future"},
    FailureCase{"past", "map", "laser", 0.5, Throws<tf2::ExtrapolationException>(),
      "extrapolation into the past"},
    FailureCase{"unknown_source", "map", "base_link", 0, Throws<tf2::LookupException>(),
      "\"base_link\" passed to"},
    FailureCase{"unknown_target", "nowhere", "map", 0, Throws<tf2::LookupException>(),
      "argument target_frame does not exist"},
    FailureCase{"disconnected", "map", "other", 0, Throws<tf2::ConnectivityException>(),
      "not part of the same tree"},
    FailureCase{"empty_frame", "", "map", 0, Throws<tf2::InvalidArgumentException>(),
      "cannot be empty"},
    FailureCase{"leading_slash", "/map", "odom", 0, Throws<tf2::InvalidArgumentException>(),
      "cannot start with a '/'"}),
  [](const ::testing::TestParamInfo<FailureCase> & info) {return std::string(info.param.name);});

TEST_F(BufferCoreTest, OldSamplesLeaveTheCacheButStaticLinksStay)
{
  // A sample at 30 s moves the start of the 10 second window to 20 s, so those at 1 s and 2 s are
  // dropped and one at 3 s comes too late.
  ASSERT_TRUE(buffer_.setTransform(Link("odom", "base_footprint", 30.0, 5.0, 0.0, 0.0), "test"));
  EXPECT_THROW(
    buffer_.lookupTransform("map", "base_footprint", tf2::timeFromSec(1.5)),
    tf2::ExtrapolationException);
  // Data older than the cache behind the newest sample is refused.
  EXPECT_FALSE(buffer_.setTransform(Link("odom", "base_footprint", 3.0, 0.0, 0.0, 0.0), "test"));
  const auto t = buffer_.lookupTransform("map", "laser", tf2::timeFromSec(30.0));
  // 10 from map to odom, 5 from the new sample and 0.5 to the laser. The last part shows that the
  // static link stamped 0 outlived the window.
  EXPECT_NEAR(t.transform.translation.x, 15.5, kTolerance);
}

TEST_F(BufferCoreTest, RefusesMalformedTransforms)
{
  EXPECT_FALSE(buffer_.setTransform(Link("a", "a", 1.0, 0, 0, 0), "test"));
  EXPECT_FALSE(buffer_.setTransform(Link("", "a", 1.0, 0, 0, 0), "test"));
  EXPECT_FALSE(buffer_.setTransform(Link("a", "", 1.0, 0, 0, 0), "test"));
  auto nan = Link("a", "b", 1.0, 0, 0, 0);
  nan.transform.translation.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(buffer_.setTransform(nan, "test"));
  auto zero_rotation = Link("a", "b", 1.0, 0, 0, 0);
  // With no rotation, w is the only nonzero component. Clearing it leaves a quaternion of length
  // zero, which describes no rotation.
  zero_rotation.transform.rotation.w = 0;
  EXPECT_FALSE(buffer_.setTransform(zero_rotation, "test"));
  // A refused transform must not leave its frame names behind either.
  EXPECT_FALSE(buffer_._frameExists("a"));
}

TEST_F(BufferCoreTest, ClearForgetsMovingLinksOnly)
{
  buffer_.clear();
  // The static link from map to odom is not enough here, because the path also needs the moving
  // link that was cleared.
  EXPECT_FALSE(buffer_.canTransform("map", "base_footprint", tf2::TimePointZero));
  EXPECT_TRUE(buffer_.canTransform("base_footprint", "laser", tf2::TimePointZero));
}

}  // namespace
