// Reaction strategies read from parameters, their texts and lamps, and the strategy center's
// answers to idle, lamp and event queries.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>

#include "robot/robot_strategy/robot_strategy_center.h"
#include "robot/task_center.pb.h"
#include "support/clock/manual_clock.h"
#include "support/ros/ros_test.h"

namespace
{

using velkaron_test::MakeNodeWithParameters;
using robot::RobotStrategyBase;
using robot::RobotStrategyCenter;
using robot::StrategyState;

// Checks reaction strategies from their construction out of node parameters to the choice among
// them. A strategy reads parameters named after its prefix, fills placeholders in its texts,
// writes its lamps into a request and records when it last spoke. The center builds the whole set,
// keeps it sorted by priority and returns the first entry that matches a query type, a value and a
// state. Strategies built directly here get a matcher that returns false, because those tests
// never ask for a match. Time comes from a manual clock, so speak intervals pass without waiting.
bool Never(const StrategyState &, int, int) {return false;}

TEST(RobotStrategy, WithoutParametersEveryFieldHasItsDefault)
{
  auto node = MakeNodeWithParameters("robot");
  const RobotStrategyBase s(*node, "in_low_battery", Never);
  // The default is the largest signed 32-bit value held in an unsigned field, so a strategy
  // without a priority parameter ranks behind those with ordinary small ones.
  EXPECT_EQ(2147483647u, s.priority);
  EXPECT_EQ("", s.speak_content);
  EXPECT_EQ("", s.screen_alarm_content);
  EXPECT_EQ(1, s.top_led_mode);
  EXPECT_EQ(1, s.bottom_led_mode);
  EXPECT_EQ(-1, s.turn_left_mode);
  EXPECT_EQ(-1, s.turn_right_mode);
  EXPECT_EQ(100, s.top_led_rgb);
  EXPECT_EQ(2000, s.turn_right_interval);
  EXPECT_EQ(10, s.screen_alarm_duration);
  EXPECT_EQ(-1, s.speak_interval);
  EXPECT_EQ(-1, s.last_speak_time.load());
  // The constructor declares the parameter under prefix plus field name even though nobody set it,
  // so it shows up on the node with its default.
  EXPECT_TRUE(node->has_parameter("in_low_battery_speak_interval"));
}

TEST(RobotStrategy, ParametersFillTheStrategyAndANegativePriorityRanksLast)
{
  auto node = MakeNodeWithParameters("robot", {
      rclcpp::Parameter("a_priority", int64_t{-1}),
      rclcpp::Parameter("a_speak_content", std::string("battery [%0]")),
      rclcpp::Parameter("a_turn_right_mode", int64_t{0}),
      rclcpp::Parameter("a_turn_right_rgb", int64_t{7}),
      rclcpp::Parameter("a_screen_alarm_content", std::string("code [%0]")),
    });
  RobotStrategyBase s(*node, "a", Never);
  // The signed -1 wraps to 4294967295 when stored unsigned. That is above the default of
  // 2147483647, so a negative priority sorts even behind strategies that have none.
  EXPECT_EQ(4294967295u, s.priority);
  EXPECT_LT(2147483647u, s.priority);
  EXPECT_EQ("battery [%0]", s.format_speak_content);
  EXPECT_EQ("code [%0]", s.format_display_content);

  // Top lamp and the right turn signal; the bottom group keeps what it had.
  auto request = std::make_shared<RobotStrategyBase::LightRequest>();
  // The marker 55 shows whether the fill touches the bottom group. With turn_right_mode at 0 the
  // turn signal is written instead, and the marker must survive.
  request->bottom_led.rgb = 55;
  s.FillLightRequest(request);
  EXPECT_EQ(100, request->top_led.rgb);
  EXPECT_EQ(7, request->turn_right.rgb);
  EXPECT_EQ(0, request->turn_right.mode);
  EXPECT_EQ(55, request->bottom_led.rgb);

  // A turn mode of -1 means the signal is unused. The bottom group is then filled with its default
  // 100, and turn_right stays zero in the fresh request.
  s.turn_right_mode = -1;
  auto plain = std::make_shared<RobotStrategyBase::LightRequest>();
  s.FillLightRequest(plain);
  EXPECT_EQ(100, plain->bottom_led.rgb);
  EXPECT_EQ(0, plain->turn_right.rgb);

  RobotStrategyBase other = s;
  // IsSame still holds after a lamp colour changes, so it must not be used to detect changed
  // settings.
  other.top_led_rgb = 1;
  EXPECT_TRUE(s.IsSame(other));
}

TEST(RobotStrategy, PlaceholdersAreFilledInTurn)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string text;
    bool ok;
    std::string result;
  };
  // Arguments go in by index, each replacing one occurrence: "[%0][%0]" with A gives "A[%0]". An
  // argument whose placeholder is absent makes the call fail, as in row two, where [%0] is
  // missing. Row four shows that inserted text is searched too: [%0] becomes "[%1]", which the
  // second argument turns into B. No arguments count as success and change nothing.
  const Case cases[] = {
    {{"A", "B"}, "x [%0] y [%1]", true, "x A y B"},
    {{"A"}, "x [%1]", false, "x [%1]"},
    {{"A"}, "[%0][%0]", true, "A[%0]"},
    {{"[%1]", "B"}, "[%0]", true, "B"},
    {{}, "[%0]", true, "[%0]"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(c.ok, robot::ReplaceContentPlaceholders(c.args, text));
    EXPECT_EQ(c.result, text);
  }
}

TEST(RobotStrategy, FormattingKeepsTheLastGoodTextAndSpeaksOnlyWhatIsConfigured)
{
  auto node = MakeNodeWithParameters(
    "robot", {rclcpp::Parameter("a_speak_content", std::string("level [%0]"))});
  RobotStrategyBase s(*node, "a", Never);
  ASSERT_TRUE(s.SpeakContentFormat({"9"}));
  EXPECT_EQ("level 9", s.format_speak_content);
  // An empty argument list succeeds but does not go back to the template, so the text from the
  // previous call stays.
  EXPECT_TRUE(s.SpeakContentFormat({}));
  EXPECT_EQ("level 9", s.format_speak_content);
  // The template has no [%1] for the second argument. The half-filled "level 1" must not be
  // stored, and the earlier text remains.
  EXPECT_FALSE(s.SpeakContentFormat({"1", "2"}));
  EXPECT_EQ("level 9", s.format_speak_content);

  std::string text;
  // Taking the speech hands out the formatted text and also stores the given time, from which the
  // speak interval is later measured.
  ASSERT_TRUE(s.TakeSpeech(1234, &text));
  EXPECT_EQ("level 9", text);
  EXPECT_EQ(1234, s.last_speak_time.load());

  RobotStrategyBase silent(*node, "b", Never);
  // Without configured content nothing is taken, and the last speak time keeps its -1, so a silent
  // strategy never looks as if it had just spoken.
  EXPECT_FALSE(silent.TakeSpeech(1234, &text));
  EXPECT_EQ(-1, silent.last_speak_time.load());
}

// Priorities for a center whose specific strategies come before the catch-all.
std::vector<rclcpp::Parameter> Priorities()
{
  // Smaller numbers win. Strategies missing from this list keep 2147483647 and land behind
  // in_no_status at 1000.
  return {
    rclcpp::Parameter("in_no_status_priority", int64_t{1000}),
    rclcpp::Parameter("in_idle_status_priority", int64_t{900}),
    rclcpp::Parameter("in_working_status_priority", int64_t{800}),
    rclcpp::Parameter("in_low_battery_priority", int64_t{10}),
    rclcpp::Parameter("in_emergency_stop_pressed_priority", int64_t{5}),
    rclcpp::Parameter("in_charging_status_priority", int64_t{20}),
    rclcpp::Parameter("in_location_lost_priority", int64_t{15}),
    rclcpp::Parameter("in_robot_turn_left_priority", int64_t{30}),
    rclcpp::Parameter("in_pause_priority", int64_t{40}),
    rclcpp::Parameter("full_dust_box_priority", int64_t{50}),
    rclcpp::Parameter("in_sweep_task_start_priority", int64_t{60}),
    rclcpp::Parameter("in_sweep_task_start_speak_interval", int64_t{10}),
    rclcpp::Parameter("in_self_check_failed_priority", int64_t{70}),
    rclcpp::Parameter("hardware_detect_fail_priority", int64_t{71}),
  };
}

class StrategyCenterTest : public ::testing::Test
{
protected:
  // Members are initialised in declaration order, so the clock and the node must stay above the
  // center that is built from them.
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  std::shared_ptr<rclcpp::Node> node_ = MakeNodeWithParameters("robot", Priorities());
  RobotStrategyCenter center_{node_, clock_};

  std::string Match(int type, int value, const StrategyState & state = StrategyState())
  {
    // The center answers null when nothing matches; a readable name replaces it so that
    // comparisons neither dereference null nor print bare pointers.
    RobotStrategyBase * s = center_.GetMatchRobotStrategy(type, value, state);
    return s == nullptr ? std::string("<none>") : s->name;
  }
};

TEST_F(StrategyCenterTest, BuildsAllStrategiesSortedByPriority)
{
  const auto & all = center_.Strategies();
  ASSERT_EQ(68u, all.size());
  for (size_t i = 1; i < all.size(); ++i) {
    // Equal neighbours are allowed, because the strategies without a listed priority share the
    // same default.
    EXPECT_LE(all[i - 1].priority, all[i].priority);
  }
  EXPECT_EQ("in_emergency_stop_pressed", all.front().name);
  EXPECT_TRUE(node_->has_parameter("in_detect_undoable_waste_speak_interval"));
}

TEST_F(StrategyCenterTest, MatchesIdleLampAndEventQueries)
{
  StrategyState idle;
  StrategyState low_battery;
  low_battery.low_battery = true;
  StrategyState working_turn_left;
  working_turn_left.fsm_status = task_center::FSM_WORKING;
  working_turn_left.fsm_sub_status = task_center::FSM_SUB_STATUS_CRUISE;
  working_turn_left.turn_direction = -1;
  // Differs from the working state in fsm_status alone, so the lamp row using it proves that
  // turning by itself is not enough.
  StrategyState turn_left_idle = working_turn_left;
  turn_left_idle.fsm_status = task_center::FSM_IDLE;
  StrategyState lost_in_station;
  lost_in_station.location_lost = true;
  lost_in_station.fsm_status = task_center::FSM_STATION;
  StrategyState lost;
  lost.location_lost = true;
  StrategyState paused;
  paused.fsm_status = task_center::FSM_PAUSE;
  StrategyState dust_full;
  dust_full.dust_box_full = true;

  struct Case
  {
    const char * what;
    int type;
    int value;
    StrategyState state;
    const char * expected;
  };
  // Type 0 asks for idle speech, 1 for lamps and 2 for an event, whose id is the value. In the
  // last row in_low_battery has priority 10 and would beat in_pause at 40 if its flag counted for
  // events.
  const Case cases[] = {
    {"idle speech, nothing to say", 0, 0, idle, "in_no_status"},
    {"idle speech, low battery", 0, 0, low_battery, "in_low_battery"},
    {"idle speech while paused", 0, 0, paused, "in_pause"},
    {"idle speech, dust box full", 0, 0, dust_full, "full_dust_box"},
    {"lamps when idle", 1, 0, idle, "in_idle_status"},
    {"lamps when working", 1, 0, working_turn_left, "in_robot_turn_left"},
    {"turn lamps only while working", 1, 0, turn_left_idle, "in_idle_status"},
    {"lamps, location lost", 1, 0, lost, "in_location_lost"},
    {"no lost lamps in the station", 1, 0, lost_in_station, "in_working_status"},
    {"dust box full has no lamp", 1, 0, dust_full, "in_idle_status"},
    {"event with a strategy", 2, 10000, idle, "in_sweep_task_start"},
    {"event 20000 has two, the more important wins", 2, 20000, idle, "in_self_check_failed"},
    {"event without a strategy", 2, 10003, idle, "in_no_status"},
    {"state flag does not answer events", 2, 10002, low_battery, "in_pause"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Match(c.type, c.value, c.state));
  }
}

TEST_F(StrategyCenterTest, EventQueriesPassOverAStrategyInsideItsSpeakInterval)
{
  RobotStrategyBase * start = center_.Find("in_sweep_task_start");
  ASSERT_NE(nullptr, start);
  // The configured interval is 10 seconds, so a speech 5 seconds ago still blocks the strategy and
  // the query falls through to the catch-all.
  start->last_speak_time = robot::SteadySeconds(*clock_) - 5;
  EXPECT_EQ("in_no_status", Match(2, 10000));
  // Now exactly 10 seconds have passed, which already counts as outside the interval.
  clock_->Advance(std::chrono::seconds(5));
  EXPECT_EQ("in_sweep_task_start", Match(2, 10000));
}

TEST(StrategyCenter, NoMatchIsAnEmptyAnswerNotAnException)
{
  auto node = MakeNodeWithParameters("robot", {
      rclcpp::Parameter("in_no_status_speak_interval", int64_t{100}),
    });
  auto clock = std::make_shared<test_support::ManualClock>();
  RobotStrategyCenter center(node, clock);
  RobotStrategyBase * catch_all = center.Find("in_no_status");
  ASSERT_NE(nullptr, catch_all);
  // The catch-all has just spoken and has a 100 second interval, so event 10003, which has no
  // strategy of its own, is left without any candidate.
  catch_all->last_speak_time = robot::SteadySeconds(*clock);
  EXPECT_EQ(nullptr, center.GetMatchRobotStrategy(2, 10003, StrategyState()));
  // Idle and lamp queries never skip.
  EXPECT_NE(nullptr, center.GetMatchRobotStrategy(0, 0, StrategyState()));
}

}  // namespace
