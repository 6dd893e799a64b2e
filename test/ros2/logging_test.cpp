// Logging: levels per logger with inheritance, --log-level, macro variants, console format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"

using ros2_test::RosTest;

namespace
{

struct Record
{
  int severity;
  std::string name;
  std::string text;
};

std::mutex g_records_mutex;
std::vector<Record> g_records;

void Capture(
  const rcutils_log_location_t *, int severity, const char * name, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  char text[1024];
  va_list copy;
  va_copy(copy, *args);
  vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> lock(g_records_mutex);
  g_records.push_back(Record{severity, name, text});
}

// Captures log records and restores the global logging state afterwards.
class LoggingTest : public RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    g_records.clear();
    rcutils_logging_set_output_handler(Capture);
  }

  void TearDown() override
  {
    rcutils_logging_set_output_handler(nullptr);
    for (const char * name : {"a", "a.b", "c", "cli"}) {
      rcutils_logging_set_logger_level(name, RCUTILS_LOG_SEVERITY_UNSET);
    }
    rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_INFO);
    RosTest::TearDown();
  }

  std::vector<std::string> Texts()
  {
    std::vector<std::string> texts;
    for (const auto & record : g_records) {
      texts.push_back(record.text);
    }
    return texts;
  }
};

struct LevelCase
{
  const char * name;
  std::vector<std::pair<const char *, int>> levels;
  const char * logger;
  int severity;
  bool enabled;
};

class LevelTest : public LoggingTest, public ::testing::WithParamInterface<LevelCase> {};

}  // namespace

TEST_P(LevelTest, Filtering)
{
  for (const auto & level : GetParam().levels) {
    ASSERT_EQ(rcutils_logging_set_logger_level(level.first, level.second), RCUTILS_RET_OK);
  }
  EXPECT_EQ(
    rcutils_logging_logger_is_enabled_for(GetParam().logger, GetParam().severity),
    GetParam().enabled);
  auto logger = rclcpp::get_logger(GetParam().logger);
  switch (GetParam().severity) {
    case RCUTILS_LOG_SEVERITY_DEBUG: RCLCPP_DEBUG(logger, "message"); break;
    case RCUTILS_LOG_SEVERITY_INFO: RCLCPP_INFO(logger, "message"); break;
    case RCUTILS_LOG_SEVERITY_WARN: RCLCPP_WARN(logger, "message"); break;
    case RCUTILS_LOG_SEVERITY_ERROR: RCLCPP_ERROR(logger, "message"); break;
    default: RCLCPP_FATAL(logger, "message"); break;
  }
  EXPECT_EQ(g_records.size(), GetParam().enabled ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
  Levels, LevelTest,
  ::testing::Values(
    LevelCase{"default_drops_debug", {}, "x", RCUTILS_LOG_SEVERITY_DEBUG, false},
    LevelCase{"default_passes_info", {}, "x", RCUTILS_LOG_SEVERITY_INFO, true},
    LevelCase{"child_inherits", {{"a", RCUTILS_LOG_SEVERITY_DEBUG}}, "a.b.c",
      RCUTILS_LOG_SEVERITY_DEBUG, true},
    LevelCase{"sibling_unaffected", {{"a", RCUTILS_LOG_SEVERITY_DEBUG}}, "c",
      RCUTILS_LOG_SEVERITY_DEBUG, false},
    LevelCase{"nearest_ancestor_wins",
      {{"a", RCUTILS_LOG_SEVERITY_DEBUG}, {"a.b", RCUTILS_LOG_SEVERITY_ERROR}}, "a.b.c",
      RCUTILS_LOG_SEVERITY_WARN, false},
    LevelCase{"fatal_passes_error_level", {{"c", RCUTILS_LOG_SEVERITY_ERROR}}, "c",
      RCUTILS_LOG_SEVERITY_FATAL, true},
    LevelCase{"default_level_changed", {{"", RCUTILS_LOG_SEVERITY_WARN}}, "x",
      RCUTILS_LOG_SEVERITY_INFO, false}),
  [](const ::testing::TestParamInfo<LevelCase> & info) {return info.param.name;});

TEST_F(LoggingTest, LoggerSetLevelAndChild)
{
  auto logger = rclcpp::get_logger("a");
  logger.set_level(rclcpp::Logger::Level::Error);
  EXPECT_EQ(rcutils_logging_get_logger_level("a"), RCUTILS_LOG_SEVERITY_ERROR);
  auto child = logger.get_child("b");
  EXPECT_STREQ(child.get_name(), "a.b");
  RCLCPP_WARN(child, "dropped");
  RCLCPP_ERROR(child, "kept %d", 1);
  EXPECT_EQ(Texts(), std::vector<std::string>{"kept 1"});
}

TEST_F(LoggingTest, CommandLineLogLevels)
{
  rclcpp::shutdown();
  const char * argv[] = {"program", "--ros-args", "--log-level", "debug", "--log-level",
    "cli:=error"};
  rclcpp::init(6, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  EXPECT_EQ(rcutils_logging_get_default_logger_level(), RCUTILS_LOG_SEVERITY_DEBUG);
  EXPECT_TRUE(rcutils_logging_logger_is_enabled_for("other", RCUTILS_LOG_SEVERITY_DEBUG));
  EXPECT_FALSE(rcutils_logging_logger_is_enabled_for("cli", RCUTILS_LOG_SEVERITY_WARN));
}

// The once, skip-first and throttle states belong to a call site for the whole process, as in
// rclcpp: a repeated run of this test meets them as the run before left them.
TEST_F(LoggingTest, MacroVariants)
{
  constexpr int64_t kThrottleNs = 60000LL * 1000 * 1000;
  static int runs = 0;
  // When "throttle 0" was last logged: between these two readings of the clock.
  static int64_t throttled_after = 0;
  static int64_t throttled_before = 0;
  const bool first_run = runs++ == 0;

  auto logger = rclcpp::get_logger("variants");
  rclcpp::Clock clock(RCL_STEADY_TIME);
  const int64_t start = clock.now().nanoseconds();
  for (int i = 0; i < 3; ++i) {
    RCLCPP_INFO_ONCE(logger, "once");
    RCLCPP_INFO_SKIPFIRST(logger, "skipfirst %d", i);
    RCLCPP_INFO_EXPRESSION(logger, i == 1, "expression %d", i);
    RCLCPP_INFO_THROTTLE(logger, clock, 60000, "throttle %d", i);
    RCLCPP_INFO_STREAM(logger, "stream " << i << " " << 1.5);
    RCLCPP_WARN_STREAM_ONCE(logger, "stream once");
  }
  const int64_t end = clock.now().nanoseconds();

  const auto texts = Texts();
  const bool throttle_logged =
    std::find(texts.begin(), texts.end(), "throttle 0") != texts.end();
  if (first_run || start >= throttled_before + kThrottleNs) {
    EXPECT_TRUE(throttle_logged) << "the throttle period had passed";
  } else if (end < throttled_after + kThrottleNs) {
    EXPECT_FALSE(throttle_logged) << "the throttle period had not passed";
  }
  if (throttle_logged) {
    throttled_after = start;
    throttled_before = end;
  }

  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    if (i == 0 && first_run) {
      expected.push_back("once");
    }
    if (i > 0 || !first_run) {
      expected.push_back("skipfirst " + std::to_string(i));
    }
    if (i == 1) {
      expected.push_back("expression 1");
    }
    if (i == 0 && throttle_logged) {
      expected.push_back("throttle 0");
    }
    expected.push_back("stream " + std::to_string(i) + " 1.5");
    if (i == 0 && first_run) {
      expected.push_back("stream once");
    }
  }
  EXPECT_EQ(texts, expected);
}

TEST_F(LoggingTest, NodeLoggerName)
{
  auto node = std::make_shared<rclcpp::Node>("talker", "robot/arm");
  EXPECT_STREQ(node->get_logger().get_name(), "robot.arm.talker");
}

// Default console format; INFO goes to stdout, WARN to stderr, one flushed line each.
TEST_F(LoggingTest, ConsoleFormat)
{
  rcutils_logging_set_output_handler(nullptr);
  auto logger = rclcpp::get_logger("fmt");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RCLCPP_INFO(logger, "hello %d", 42);
  RCLCPP_WARN(logger, "careful");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[INFO\] \[\d+\.\d{9}\] \[fmt\]: hello 42\n)")))
    << out;
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[WARN\] \[\d+\.\d{9}\] \[fmt\]: careful\n)")))
    << err;
}
