/*
 * Checks how ReduceGoalAngle brings an angle in radians into the closed range from -kFullTurn to
 * kFullTurn. The result variable starts at 99.0, far outside that range, so a call that reports
 * success without writing is noticed, and a refused call can be seen to leave it alone.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "map_files/goal_angle.h"

namespace {

using task_center::kFullTurn;
using task_center::ReduceGoalAngle;

TEST(ReduceGoalAngle, InRangeValuesPassUnchanged) {
  // Both ends belong to the range: a full turn comes back as a full turn and is not folded to 0.
  for (double angle : {0.0, -0.0, 1.0, -1.0, 3.14, kFullTurn, -kFullTurn, 6.28}) {
    double reduced = 99.0;
    ASSERT_TRUE(ReduceGoalAngle(angle, &reduced)) << angle;
    EXPECT_EQ(reduced, angle);
  }
}

TEST(ReduceGoalAngle, ReducesByWholeTurns) {
  struct Row {
    double angle;
    double expected;
  };
  // The sign survives unless a turn has to be added: -7.0 lies below -2*pi, so one turn is added
  // and about -0.717 is left.
  const Row rows[] = {
      {kFullTurn + 0.5, 0.5},     {-kFullTurn - 0.5, -0.5}, {3 * M_PI, M_PI},
      {-3 * M_PI, -M_PI},         {-7.0, -7.0 + kFullTurn}, {10 * kFullTurn + 1.0, 1.0},
      {2 * kFullTurn, 0.0},  // an exact multiple: same orientation as 2*pi
  };
  for (const auto& row : rows) {
    double reduced = 99.0;
    ASSERT_TRUE(ReduceGoalAngle(row.angle, &reduced)) << row.angle;
    EXPECT_NEAR(reduced, row.expected, 1e-9) << row.angle;
    EXPECT_LE(std::fabs(reduced), kFullTurn);
    // Same heading as the input.
    EXPECT_NEAR(std::cos(reduced), std::cos(row.angle), 1e-9);
    EXPECT_NEAR(std::sin(reduced), std::sin(row.angle), 1e-9);
  }
}

TEST(ReduceGoalAngle, HugeValuesEndInRangeWithoutLooping) {
  // Neighbouring doubles lie more than a full turn apart here, so subtracting one turn at a time
  // would never change the value.
  for (double angle : {1e300, -1e300, DBL_MAX, -DBL_MAX, 1e18 + 0.25}) {
    double reduced = 99.0;
    ASSERT_TRUE(ReduceGoalAngle(angle, &reduced)) << angle;
    EXPECT_TRUE(std::isfinite(reduced));
    EXPECT_LE(std::fabs(reduced), kFullTurn) << angle;
  }
}

TEST(ReduceGoalAngle, NonFiniteValuesAreRefused) {
  for (double angle : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    double reduced = 99.0;
    EXPECT_FALSE(ReduceGoalAngle(angle, &reduced)) << angle;
    EXPECT_EQ(reduced, 99.0);
  }
}

}  // namespace
