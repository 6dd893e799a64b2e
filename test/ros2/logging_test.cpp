// Logging: levels per logger with inheritance, --log-level, macro variants, the console format,
// /rosout, the log file and the command-line switches.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"
#include "rcl_interfaces/msg/log.hpp"
#include "startup/child_process.h"
#include "support/environment_changes.h"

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

// The console as rcutils writes it: every level to standard error (standard output on request),
// in the format RCUTILS_CONSOLE_OUTPUT_FORMAT gives, coloured by severity when asked.
struct ConsoleCase
{
  const char * label;
  const char * format;      // RCUTILS_CONSOLE_OUTPUT_FORMAT, or null
  const char * colour;      // RCUTILS_COLORIZED_OUTPUT, or null
  bool use_stdout;          // RCUTILS_LOGGING_USE_STDOUT=1
  const char * info_line;   // what RCLCPP_INFO(logger "fmt", "hello %d", 42) writes, as a regex
  const char * warn_line;   // and RCLCPP_WARN(logger, "careful")
};

class ConsoleTest : public LoggingTest, public ::testing::WithParamInterface<ConsoleCase>
{
protected:
  // The environment is read when logging is initialised again.
  static void Reinitialise()
  {
    rcutils_logging_shutdown();
    rcutils_logging_initialize();
  }

  void TearDown() override
  {
    environment_.Restore();
    Reinitialise();
    LoggingTest::TearDown();
  }

  // The console's variables as a case sets them, put back at the tear-down.
  velkaron_test::EnvironmentChanges environment_;
};

TEST_P(ConsoleTest, LinesFollowTheEnvironment)
{
  const ConsoleCase & console = GetParam();
  const auto set = [this](const char * name, const char * value) {
      if (value) {
        environment_.Set(name, value);
      } else {
        environment_.Unset(name);
      }
    };
  set("RCUTILS_CONSOLE_OUTPUT_FORMAT", console.format);
  set("RCUTILS_COLORIZED_OUTPUT", console.colour);
  set("RCUTILS_LOGGING_USE_STDOUT", console.use_stdout ? "1" : nullptr);
  Reinitialise();
  rcutils_logging_set_output_handler(nullptr);
  auto logger = rclcpp::get_logger("fmt");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RCLCPP_INFO(logger, "hello %d", 42);
  RCLCPP_WARN(logger, "careful");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string expected = std::string(console.info_line) + "\n" + console.warn_line + "\n";
  EXPECT_TRUE(std::regex_match(console.use_stdout ? out : err, std::regex(expected)))
    << "stdout: " << out << "\nstderr: " << err;
  EXPECT_EQ("", console.use_stdout ? err : out);
}

INSTANTIATE_TEST_SUITE_P(
  Environments, ConsoleTest, ::testing::Values(
    ConsoleCase{"Default", nullptr, "0", false,
      R"(\[INFO\] \[\d+\.\d{9}\] \[fmt\]: hello 42)",
      R"(\[WARN\] \[\d+\.\d{9}\] \[fmt\]: careful)"},
    ConsoleCase{"AllTokensAndEscapes",
      R"({severity}|{name}|{message}|{function_name}|{line_number}\t{time_as_nanoseconds} {file_name} {unknown})",
      "0", false,
      R"(INFO\|fmt\|hello 42\|TestBody\|\d+\t\d{19} \S*logging_test\.cpp \{unknown\})",
      R"(WARN\|fmt\|careful\|TestBody\|\d+\t\d{19} \S*logging_test\.cpp \{unknown\})"},
    ConsoleCase{"EmptyFormatIsTheDefault", "", "0", false,
      R"(\[INFO\] \[\d+\.\d{9}\] \[fmt\]: hello 42)",
      R"(\[WARN\] \[\d+\.\d{9}\] \[fmt\]: careful)"},
    ConsoleCase{"ColouredWhenAsked", "[{severity}] {message}", "1", false,
      "\x1b\\[37m\\[INFO\\] hello 42\x1b\\[0m", "\x1b\\[33m\\[WARN\\] careful\x1b\\[0m"},
    ConsoleCase{"PlainOnAPipe", "[{severity}] {message}", nullptr, false,
      R"(\[INFO\] hello 42)", R"(\[WARN\] careful)"},
    ConsoleCase{"StandardOutputWhenAsked", "[{severity}] {message}", "0", true,
      R"(\[INFO\] hello 42)", R"(\[WARN\] careful)"}),
  [](const ::testing::TestParamInfo<ConsoleCase> & info) {return info.param.label;});

// What a node logs reaches "/rosout" as rcl_interfaces/msg/Log, with rcl's transient-local
// history for late subscribers; records of other loggers (children included) do not.
TEST_F(RosTest, NodeRecordsArePublishedOnRosout)
{
  auto talker = std::make_shared<rclcpp::Node>("talker", "robot");
  auto listener = std::make_shared<rclcpp::Node>("listener");
  RCLCPP_WARN(talker->get_logger(), "before anyone listened");
  std::mutex mutex;
  std::vector<rcl_interfaces::msg::Log> records;
  auto subscription = listener->create_subscription<rcl_interfaces::msg::Log>(
    "/rosout", rclcpp::RosoutQoS(), [&](rcl_interfaces::msg::Log::ConstSharedPtr record) {
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(*record);
    });
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor->add_node(listener);
  ros2_test::SpinThread spin(executor);
  RCLCPP_INFO(rclcpp::get_logger("robot.talker.child"), "from a child logger");
  RCLCPP_INFO(rclcpp::get_logger("elsewhere"), "from another logger");
  RCLCPP_INFO(talker->get_logger(), "marker %d", 7);
  ASSERT_TRUE(
    ros2_test::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !records.empty() && records.back().msg == "marker 7";
      }));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("before anyone listened", records[0].msg);
  EXPECT_EQ(rcl_interfaces::msg::Log::WARN, records[0].level);
  const auto & marker = records[1];
  EXPECT_EQ("robot.talker", marker.name);
  EXPECT_EQ(rcl_interfaces::msg::Log::INFO, marker.level);
  EXPECT_NE(std::string::npos, marker.file.find("logging_test.cpp"));
  EXPECT_EQ("TestBody", marker.function);
  EXPECT_GT(marker.line, 0u);
  EXPECT_GT(marker.stamp.sec, 0);
}

// A record goes to the process's log file too, one line each in the console's format.
TEST_F(RosTest, RecordsAreWrittenToTheLogFileUnderRosLogDir)
{
  const char * directory = std::getenv("ROS_LOG_DIR");
  ASSERT_NE(nullptr, directory);
  auto node = std::make_shared<rclcpp::Node>("filed");
  RCLCPP_ERROR(node->get_logger(), "into the file %s", "now");
  const std::string prefix = std::string(program_invocation_short_name) + "_" +
    std::to_string(getpid()) + "_";
  std::string found;
  for (const auto & entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".log") {
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("into the file now") != std::string::npos) {
        found = line;
      }
    }
  }
  EXPECT_TRUE(
    std::regex_match(found, std::regex(R"(\[ERROR\] \[\d+\.\d{9}\] \[filed\]: into the file now)")))
    << found;
}

// The switches of the command line, each in a process of its own.
struct SwitchCase
{
  const char * label;
  std::vector<std::string> arguments;
  bool console;  // the INFO record on standard error
  bool rosout;   // a /rosout publisher, and the record on it
  bool file;     // a log file, and the record in it
};

class LogSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(LogSwitches, TurnOutputsOff)
{
  const SwitchCase & switches = GetParam();
  startup_test::TempDir logs;
  std::vector<std::string> arguments{"--ros-args"};
  arguments.insert(arguments.end(), switches.arguments.begin(), switches.arguments.end());
  startup_test::ChildProcess probe(LOG_PROBE_EXE, arguments, {{"ROS_LOG_DIR", logs.Path()}});
  auto exit = probe.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(exit && exit->exited && exit->status == 0) << probe.Stdout() << probe.Stderr();
  const std::string err = probe.Stderr();
  EXPECT_EQ(
    switches.console,
    std::regex_search(err, std::regex(R"(\[INFO\] \[\d+\.\d{9}\] \[log_probe\]: probe record)")))
    << err;
  // The WARN record that follows passes every level switch.
  EXPECT_EQ(switches.console, err.find("[log_probe]: closing record") != std::string::npos) << err;
  EXPECT_NE(std::string::npos, probe.Stdout().find(switches.rosout ? "rosout: probe record" :
    "rosout: no publisher")) << probe.Stdout();
  std::vector<std::string> files;
  std::string content;
  for (const auto & entry : std::filesystem::directory_iterator(logs.Path())) {
    files.push_back(entry.path().filename().string());
    std::ifstream in(entry.path());
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(switches.file ? 1u : 0u, files.size());
  if (switches.file) {
    EXPECT_TRUE(
      std::regex_match(
        files[0], std::regex("ros2_log_probe_" + std::to_string(probe.Pid()) + R"(_\d{13}\.log)")))
      << files[0];
    EXPECT_TRUE(
      std::regex_search(
        content, std::regex(R"(\[INFO\] \[\d+\.\d{9}\] \[log_probe\]: probe record\n)")))
      << content;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Switches, LogSwitches, ::testing::Values(
    SwitchCase{"AllOn", {}, true, true, true},
    SwitchCase{"NoStdout", {"--disable-stdout-logs"}, false, true, true},
    SwitchCase{"NoRosout", {"--disable-rosout-logs"}, true, false, true},
    SwitchCase{"NoFile", {"--disable-external-lib-logs"}, true, true, false},
    SwitchCase{"EnabledAgain", {"--disable-rosout-logs", "--enable-rosout-logs"}, true, true,
      true}),
  [](const ::testing::TestParamInfo<SwitchCase> & info) {return info.param.label;});

// --log-level name:=level holds the probe's INFO record back from every output.
TEST(LogLevels, PerLoggerLevelHoldsRecordsBackEverywhere)
{
  startup_test::TempDir logs;
  startup_test::ChildProcess probe(
    LOG_PROBE_EXE, {"--ros-args", "--log-level", "log_probe:=warn"}, {{"ROS_LOG_DIR", logs.Path()}});
  auto exit = probe.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(exit && exit->exited && exit->status == 0) << probe.Stdout() << probe.Stderr();
  EXPECT_EQ(std::string::npos, probe.Stderr().find("probe record")) << probe.Stderr();
  EXPECT_NE(std::string::npos, probe.Stderr().find("closing record")) << probe.Stderr();
  EXPECT_NE(std::string::npos, probe.Stdout().find("rosout: closing record")) << probe.Stdout();
}
