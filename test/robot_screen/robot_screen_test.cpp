// The serial status screen, read at the far end of a pseudo-terminal as the screen would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "robot/robot_constants.h"
#include "robot/robot_screen.h"
#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/ros/wait.h"
#include "support/serial/pty_pair.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using robot::RobotScreen;

Bytes Tail(Bytes frame) {frame.insert(frame.end(), {0xFF, 0xFC, 0xFF, 0xFF}); return frame;}

robot::ScreenLayout TestLayout()
{
  robot::ScreenLayout layout;
  layout.screen_id = 0x0102;
  layout.status_element_list = {30, 31};
  layout.task_element_list = {40};
  layout.alarm_element_list = {50};
  return layout;
}

class RobotScreenTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    clock_ = std::make_shared<test_support::ManualClock>();
    screen_ = std::make_unique<RobotScreen>(rclcpp::get_logger("robot"), TestLayout(), clock_);
    screen_->SetStopHandler([this] {++stops_;});
  }

  // Opens the screen on the pty and takes the clock frame it sends first.
  void OpenScreen(int baud = 9600)
  {
    robot::SerialSettings settings;
    settings.device = pty_.path();
    settings.baud = baud;
    ASSERT_TRUE(screen_->Open(settings));
    ASSERT_TRUE(screen_->IsConnected());
    const Bytes clock = pty_.NextFrame();
    ASSERT_EQ(13u, clock.size());
    EXPECT_EQ(0xEE, clock[0]);
    EXPECT_EQ(0x81, clock[1]);
  }

  // The frames a show or hide of each id gives, in order.
  static std::vector<Bytes> Shows(const std::vector<int> & ids, int show)
  {
    std::vector<Bytes> frames;
    for (const int id : ids) {
      frames.push_back(RobotScreen::ShowFrame(0x0102, id, show));
    }
    return frames;
  }

  void ExpectFrames(const std::vector<Bytes> & expected)
  {
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i], pty_.NextFrame()) << "frame " << i;
    }
  }

  // Fills the line and hands a frame over: its write stalls and the writer waits out its first
  // back-off.
  void StallTheLine(std::chrono::milliseconds deadline = std::chrono::milliseconds(50))
  {
    screen_->port().write_deadline = deadline;
    ASSERT_GT(pty_.FillTowardsDevice(), 0u);
    const auto stalled_at = clock_->Now();
    screen_->UpdateTextElement(0, 4, "late");
    ASSERT_TRUE(clock_->WaitForSleeper(stalled_at));
  }

  // The frames the device reads up to and including `marker` (filler in front of a frame cut
  // off); ends early, with an empty frame, when the device reads nothing for a while.
  std::vector<Bytes> FramesUpTo(const Bytes & marker)
  {
    std::vector<Bytes> frames;
    do {
      const Bytes read = pty_.NextFrame();
      const auto start = std::find(read.rbegin(), read.rend(), 0xEE);
      frames.push_back(start == read.rend() ? Bytes() : Bytes(start.base() - 1, read.end()));
    } while (!frames.back().empty() && frames.back() != marker);
    return frames;
  }

  // After a reopen: the frames of the redraw (it ends with the charge icon) and of what came
  // before it, then a marker frame handed over once the redraw is read: only the marker may
  // follow the redraw.
  std::vector<Bytes> FramesOfTheRedraw(bool charging)
  {
    std::vector<Bytes> frames = FramesUpTo(RobotScreen::ShowFrame(0x0102, 26, charging ? 1 : 0));
    EXPECT_FALSE(frames.back().empty()) << "no redraw";
    const Bytes marker = RobotScreen::TextFrame(0x0102, 99, "marker");
    screen_->UpdateTextElement(0x0102, 99, "marker");
    const std::vector<Bytes> after = FramesUpTo(marker);
    EXPECT_EQ(std::vector<Bytes>{marker}, after) << "frames drawn after the redraw";
    frames.insert(frames.end(), after.begin(), after.end());
    return frames;
  }

  // After a reopen of a screen that is not charging: every frame the device reads up to the end
  // of the redraw (the charge icon), what went before it first.
  std::vector<Bytes> ReadTheRedraw()
  {
    std::vector<Bytes> frames = FramesUpTo(RobotScreen::ShowFrame(0x0102, 26, 0));
    EXPECT_FALSE(frames.back().empty()) << "no redraw";
    return frames;
  }

  static bool Sent(const std::vector<Bytes> & frames, const Bytes & frame)
  {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }

  // The frame the device read last for the control and command of `like`.
  static Bytes LastFor(const std::vector<Bytes> & frames, const Bytes & like)
  {
    const auto found = std::find_if(frames.rbegin(), frames.rend(), [&like](const Bytes & frame) {
        return frame.size() >= 7 && like.size() >= 7 &&
        std::equal(like.begin(), like.begin() + 7, frame.begin());
      });
    return found == frames.rend() ? Bytes() : *found;
  }

  // Each frame of `expected` is what the screen shows last for its control.
  static void ExpectShown(const std::vector<Bytes> & frames, const std::vector<Bytes> & expected)
  {
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i], LastFor(frames, expected[i])) << "control of expected frame " << i;
    }
  }

  velkaron_test::LogCapture logs_;
  velkaron_test::PtyPair pty_;
  std::shared_ptr<test_support::ManualClock> clock_;
  std::unique_ptr<RobotScreen> screen_;
  std::atomic<int> stops_{0};
};

// Tests run side by side: a screen reopening the path of a device that went away must not reach
// a pseudo-terminal another test opened after it.
TEST(PtyPairTest, ADeviceThatWentAwayKeepsItsPathFromPairsOpenedLater)
{
  velkaron_test::PtyPair gone;
  gone.CloseDevice();
  const velkaron_test::PtyPair later;
  EXPECT_NE(gone.path(), later.path());
  const int fd = ::open(gone.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(fd, 0) << "the path of a device that went away still opens";
  if (fd >= 0) {
    ::close(fd);
  }
}

TEST_F(RobotScreenTest, EachOperationSendsItsFrame)
{
  OpenScreen();
  struct Case
  {
    std::string name;
    std::function<void(RobotScreen &)> operation;
    Bytes frame;
  };
  const std::vector<Case> cases = {
    {"show", [](RobotScreen & s) {s.HideOrShowElement(0x0102, {0x0304}, 1);},
      Tail({0xEE, 0xB1, 0x03, 0x01, 0x02, 0x03, 0x04, 0x01})},
    {"hide", [](RobotScreen & s) {s.HideOrShowElement(0x10102, {0x20304}, 0);},
      Tail({0xEE, 0xB1, 0x03, 0x01, 0x02, 0x03, 0x04, 0x00})},
    {"text", [](RobotScreen & s) {s.UpdateTextElement(1, 15, "A\xE2\x80\xA6");},
      Tail({0xEE, 0xB1, 0x10, 0x00, 0x01, 0x00, 0x0F, 'A', 0xE2, 0x80, 0xA6})},
    {"empty text", [](RobotScreen & s) {s.UpdateTextElement(0, 4, "");},
      Tail({0xEE, 0xB1, 0x10, 0x00, 0x00, 0x00, 0x04})},
    {"value", [](RobotScreen & s) {s.SetProgressValue(0, 1, 270, 450);},
      Tail({0xEE, 0xB1, 0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x0E, 0x01, 0xC2})},
    {"green", [](RobotScreen & s) {s.SetElementColor(0, 4, robot::ScreenColourNormal);},
      Tail({0xEE, 0xB1, 0x19, 0x00, 0x00, 0x00, 0x04, 0x07, 0xE0})},
    {"red", [](RobotScreen & s) {s.SetElementColor(0, 13, robot::ScreenColourAlarm);},
      Tail({0xEE, 0xB1, 0x19, 0x00, 0x00, 0x00, 0x0D, 0xF8, 0x00})},
    {"orange", [](RobotScreen & s) {s.SetElementColor(0, 4, robot::ScreenColourAttention);},
      Tail({0xEE, 0xB1, 0x19, 0x00, 0x00, 0x00, 0x04, 0xFB, 0x20})},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    c.operation(*screen_);
    EXPECT_EQ(c.frame, pty_.NextFrame());
  }
  EXPECT_EQ(Tail({0xEE, 0x81, 0x07, 0x05, 0x09, 0, 0, 0, 0}), RobotScreen::ClockFrame(9, 5, 7));
  EXPECT_EQ(Tail({0xEE, 0x81, 0x59, 0x59, 0x23, 0, 0, 0, 0}),
    RobotScreen::ClockFrame(23, 59, 59));
  EXPECT_EQ(0, stops_.load());
}

TEST_F(RobotScreenTest, TheClockFrameCarriesTheLocalTimeInBcd)
{
  OpenScreen();
  const std::time_t before = std::time(nullptr);
  screen_->HandleRTCReset();
  const Bytes frame = pty_.NextFrame();
  ASSERT_EQ(13u, frame.size());
  const auto decode = [](uint8_t bcd) {return (bcd >> 4) * 10 + (bcd & 0x0F);};
  std::tm local{};
  localtime_r(&before, &local);
  const int sent = decode(frame[4]) * 3600 + decode(frame[3]) * 60 + decode(frame[2]);
  const int now = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_TRUE((sent - now + 86400) % 86400 <= 5) << sent << " vs " << now;
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0xFF, 0xFC, 0xFF, 0xFF}), Bytes(frame.begin() + 5, frame.end()));
  EXPECT_EQ(2u, logs_.Count("RTC set time ")) << "one at the opening, one now";
}

TEST_F(RobotScreenTest, TheFirstRefreshShowsTheStateAndTheStatusView)
{
  OpenScreen();
  robot::ScreenState state;
  state.fsm_status = 5;
  state.fsm_sub_status = 4;
  state.battery = 77;
  state.clean_water = 50;
  state.dirty_tank_fine = false;
  state.ping_status = 1;
  screen_->RefreshScreen(state);
  std::vector<Bytes> expected = {
    RobotScreen::TextFrame(0x0102, 4, "机器急停中…"),
    RobotScreen::ColourFrame(0x0102, 4, robot::ScreenColourAttention),
    RobotScreen::ValueFrame(0x0102, 8, 0, 77),
    RobotScreen::TextFrame(0x0102, 11, "50%"),
    RobotScreen::ValueFrame(0x0102, 1, 270, 450),
    RobotScreen::TextFrame(0x0102, 13, "已满"),
    RobotScreen::ColourFrame(0x0102, 13, robot::ScreenColourAlarm),
    RobotScreen::ShowFrame(0x0102, 19, 0), RobotScreen::ShowFrame(0x0102, 20, 1),
    RobotScreen::ShowFrame(0x0102, 27, 1), RobotScreen::ShowFrame(0x0102, 28, 0),
    RobotScreen::ShowFrame(0x0102, 25, 0)};
  for (auto frames : {Shows({40}, 0), Shows({50}, 0), Shows({30, 31}, 1)}) {
    expected.insert(expected.end(), frames.begin(), frames.end());
  }
  ExpectFrames(expected);
  EXPECT_EQ(RobotScreen::kViewStatus, screen_->view());

  // Working with a sub status: its text in green; charging shows the icon once.
  state.fsm_status = 2;
  state.clean_water = 100;
  state.charging = true;
  state.dirty_tank_fine = true;
  screen_->RefreshScreen(state);
  ExpectFrames({
      RobotScreen::TextFrame(0x0102, 4, "正在执行定时任务…"),
      RobotScreen::ColourFrame(0x0102, 4, robot::ScreenColourNormal),
      RobotScreen::ShowFrame(0x0102, 26, 1),
      RobotScreen::ValueFrame(0x0102, 8, 0, 77),
      RobotScreen::TextFrame(0x0102, 11, "100%"),
      RobotScreen::ValueFrame(0x0102, 1, 270, 630)});
  // The rest of the second refresh: tank text and colour, four icons.
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(pty_.NextFrame().empty());
  }
  // A sub status without a text leaves the status control as it is.
  state.fsm_sub_status = 303;
  screen_->RefreshScreen(state);
  EXPECT_EQ(RobotScreen::ValueFrame(0x0102, 8, 0, 77), pty_.NextFrame());
}

TEST_F(RobotScreenTest, TaskProgressAndAlarmsSwitchTheView)
{
  OpenScreen();
  screen_->SwitchScreenView();
  ExpectFrames({Shows({40}, 0)[0], Shows({50}, 0)[0], Shows({30}, 1)[0], Shows({31}, 1)[0]});

  screen_->TaskProgress(3.0, 4.0, "zone A");
  ExpectFrames({
      RobotScreen::TextFrame(0x0102, 21, "zone A"),
      RobotScreen::ValueFrame(0x0102, 22, 0, 75),
      RobotScreen::TextFrame(0x0102, 23, "75%"),
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({50}, 0)[0], Shows({40}, 1)[0]});
  EXPECT_EQ(RobotScreen::kViewTask, screen_->view());

  screen_->ShowAlarm({"stop_alarm", 10, "E-stop", 5});
  ExpectFrames({
      RobotScreen::TextFrame(0x0102, 15, "E-stop"),
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({40}, 0)[0], Shows({50}, 1)[0]});
  EXPECT_TRUE(screen_->alarm_active());
  // Less important: ignored. Equally important: replaces the text and restarts the time.
  clock_->Advance(std::chrono::seconds(3));
  screen_->ShowAlarm({"minor", 20, "minor", 5});
  screen_->ShowAlarm({"stop_again", 10, "E-stop 2", 5});
  EXPECT_EQ(RobotScreen::TextFrame(0x0102, 15, "E-stop 2"), pty_.NextFrame());

  for (const auto & [done, total] : std::vector<std::pair<double, double>>{
      {4.0, 4.0}, {-1.0, 4.0}, {1.0, 0.0}})
  {
    screen_->TaskProgress(done, total, "zone A");
    EXPECT_EQ(RobotScreen::kViewAlarm, screen_->view()) << "the alarm stays in front";
  }
  clock_->Advance(std::chrono::seconds(4));
  screen_->RefreshScreen({});
  EXPECT_TRUE(screen_->alarm_active()) << "4 s of a 5 s alarm";
  clock_->Advance(std::chrono::seconds(1));
  screen_->RefreshScreen({});
  EXPECT_FALSE(screen_->alarm_active());
  EXPECT_EQ(RobotScreen::kViewStatus, screen_->view());
  EXPECT_EQ(0, stops_.load());
}

// The frame at the end of what the device reads next, after any filler before it.
Bytes LastFrameOf(const Bytes & read)
{
  const auto start = std::find(read.rbegin(), read.rend(), 0xEE);
  return start == read.rend() ? Bytes() : Bytes(start.base() - 1, read.end());
}

TEST_F(RobotScreenTest, AFrameWaitsForRoomOnAFullLineAndGoesOutWhole)
{
  OpenScreen();
  ASSERT_GT(pty_.FillTowardsDevice(), 0u);
  const std::string text(300, 'a');
  std::thread writer([&] {screen_->UpdateTextElement(0, 4, text);});
  // The device reads again: the frame follows the filler, whole.
  const Bytes read = pty_.NextFrame();
  writer.join();
  EXPECT_EQ(RobotScreen::TextFrame(0, 4, text), LastFrameOf(read));
  screen_->SetElementColor(0, 4, 0);
  EXPECT_EQ(RobotScreen::ColourFrame(0, 4, 0), pty_.NextFrame());
  EXPECT_TRUE(screen_->IsConnected());
  EXPECT_EQ(0, stops_.load());
}

TEST_F(RobotScreenTest, AStalledLineIsReopenedAfterABackOffAndTheScreenComesBack)
{
  OpenScreen();
  screen_->port().write_deadline = std::chrono::milliseconds(50);
  // Twice: the screen is not given up after a stall, and the next stall is retried again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GT(pty_.FillTowardsDevice(), 0u);
    const auto stalled_at = clock_->Now();
    const std::string text = "late " + std::to_string(round);
    screen_->UpdateTextElement(0, 4, text);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        return logs_.Count("ErrorCode: 101500014, [UpdateTextElement]screen port write error") ==
        static_cast<size_t>(round);
      }));
    // The writer waits out its back-off; the screen stays in service and takes frames meanwhile.
    ASSERT_TRUE(clock_->WaitForSleeper(stalled_at));
    EXPECT_TRUE(screen_->IsConnected());
    screen_->SetElementColor(0, 4, 0x1234);
    clock_->Advance(std::chrono::seconds(1));
    // Reopened, the frame that stalled goes out again whole, then the one queued meanwhile, then
    // the clock of the reopened screen.
    EXPECT_EQ(RobotScreen::TextFrame(0, 4, text), LastFrameOf(pty_.NextFrame()));
    EXPECT_EQ(RobotScreen::ColourFrame(0, 4, 0x1234), pty_.NextFrame());
    const Bytes clock = pty_.NextFrame();
    ASSERT_EQ(13u, clock.size());
    EXPECT_EQ(0x81, clock[1]);
  }
  EXPECT_EQ(0, stops_.load());
  EXPECT_EQ(0u, logs_.Count("Screen service stop!"));
}

// A screen that stalled may have lost what it showed (it may have been power-cycled): once
// reopened, it gets the clock and everything that is drawn only when it changes, as it stands now.
TEST_F(RobotScreenTest, AReopenedScreenIsDrawnAgainAsItStandsNow)
{
  OpenScreen();
  robot::ScreenState state;
  state.charging = true;
  screen_->RefreshScreen(state);
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  for (Bytes frame; (frame = pty_.NextFrame()) != Shows({50}, 1)[0];) {
    ASSERT_FALSE(frame.empty());
  }
  ASSERT_NO_FATAL_FAILURE(StallTheLine());
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(RobotScreen::TextFrame(0, 4, "late"), LastFrameOf(pty_.NextFrame()));
  const Bytes clock = pty_.NextFrame();
  ASSERT_EQ(13u, clock.size());
  EXPECT_EQ(0x81, clock[1]);
  ExpectFrames({
      RobotScreen::ShowFrame(0x0102, 25, 0),
      RobotScreen::TextFrame(0x0102, 4, "…"), RobotScreen::ColourFrame(0x0102, 4, 0),
      RobotScreen::TextFrame(0x0102, 15, "E-stop"),
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({40}, 0)[0], Shows({50}, 1)[0],
      RobotScreen::ShowFrame(0x0102, 26, 1)});
  EXPECT_EQ(2u, logs_.Count("Screen connected!"));
  EXPECT_EQ(0, stops_.load());
}

// The task view is drawn again with its task name and progress: they too are sent only when they
// change ("task_progress" comes when a step starts), so a screen that lost what it showed would
// show the task view without them until the next step.
TEST_F(RobotScreenTest, AReopenedScreenGetsTheTaskNameAndProgressAgain)
{
  OpenScreen();
  screen_->TaskProgress(1.0, 4.0, "zone A");
  for (Bytes frame; (frame = pty_.NextFrame()) != Shows({40}, 1)[0];) {
    ASSERT_FALSE(frame.empty());
  }
  ASSERT_NO_FATAL_FAILURE(StallTheLine());
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<Bytes> redrawn = ReadTheRedraw();
  EXPECT_EQ(RobotScreen::TextFrame(0, 4, "late"), redrawn.front());
  const auto sent = [&redrawn](const Bytes & frame) {return Sent(redrawn, frame);};
  EXPECT_TRUE(sent(Shows({40}, 1)[0])) << "the task view";
  EXPECT_TRUE(sent(RobotScreen::TextFrame(0x0102, 21, "zone A"))) << "the task name";
  EXPECT_TRUE(sent(RobotScreen::ValueFrame(0x0102, 22, 0, 25))) << "the progress bar";
  EXPECT_TRUE(sent(RobotScreen::TextFrame(0x0102, 23, "25%"))) << "the progress text";
  EXPECT_EQ(0, stops_.load());
}

// A more important alarm without a text shows nothing and leaves the shown alarm on the screen
// (still active, its text still there). A reopened screen is drawn with that text, not with the
// empty one of the alarm that showed nothing.
TEST_F(RobotScreenTest, AReopenedScreenShowsTheAlarmTextItShowedBeforeTheStall)
{
  OpenScreen();
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  for (Bytes frame; (frame = pty_.NextFrame()) != Shows({50}, 1)[0];) {
    ASSERT_FALSE(frame.empty());
  }
  screen_->ShowAlarm({"silent", 5, "", 60});
  ASSERT_TRUE(screen_->alarm_active());
  ASSERT_NO_FATAL_FAILURE(StallTheLine());
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<Bytes> redrawn = ReadTheRedraw();
  EXPECT_EQ(RobotScreen::TextFrame(0, 4, "late"), redrawn.front());
  const auto sent = [&redrawn](const Bytes & frame) {return Sent(redrawn, frame);};
  EXPECT_TRUE(sent(Shows({50}, 1)[0])) << "the alarm view";
  EXPECT_TRUE(sent(RobotScreen::TextFrame(0x0102, 15, "E-stop"))) << "the alarm text shown";
  EXPECT_FALSE(sent(RobotScreen::TextFrame(0x0102, 15, ""))) << "the alarm text blanked";
  EXPECT_EQ(0, stops_.load());
}

// A status without a text of its own leaves the screen's status text as it was (the refresh sends
// none). A reopened screen is drawn with the status text and colour it showed, not left with what
// the screen shows by itself until the robot reaches a status that has a text.
TEST_F(RobotScreenTest, AReopenedScreenShowsTheStatusTextItShowedBeforeTheStall)
{
  OpenScreen();
  robot::ScreenState state;
  state.fsm_status = 5;
  screen_->RefreshScreen(state);
  for (Bytes frame; (frame = pty_.NextFrame()) != Shows({31}, 1)[0];) {
    ASSERT_FALSE(frame.empty());
  }
  // Working, in a sub status the table has no text for: no status text goes out.
  state.fsm_status = 2;
  state.fsm_sub_status = 999;
  screen_->RefreshScreen(state);
  ASSERT_NO_FATAL_FAILURE(StallTheLine());
  clock_->Advance(std::chrono::seconds(1));
  // What the second refresh sent and the frame that stalled, then the redraw.
  const std::vector<Bytes> redrawn = ReadTheRedraw();
  const auto sent = [&redrawn](const Bytes & frame) {return Sent(redrawn, frame);};
  EXPECT_TRUE(sent(RobotScreen::TextFrame(0x0102, 4, "机器急停中…"))) << "the status text shown";
  EXPECT_TRUE(sent(RobotScreen::ColourFrame(0x0102, 4, robot::ScreenColourAttention)))
    << "its colour";
  EXPECT_EQ(0, stops_.load());
}

TEST_F(RobotScreenTest, AScreenThatCannotBeReopenedIsTriedAgainLaterAndLater)
{
  OpenScreen();
  ASSERT_NO_FATAL_FAILURE(StallTheLine());
  // The device goes away during the back-off: each reopen fails and the next wait doubles.
  pty_.CloseDevice();
  for (int failures = 1; failures <= 3; ++failures) {
    SCOPED_TRACE(failures);
    const auto wait = std::chrono::seconds(1 << (failures - 1));
    clock_->Advance(wait);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        return logs_.Count("ErrorCode: 101500014, Open screen port failed, status") ==
        static_cast<size_t>(failures);
      }));
    EXPECT_TRUE(clock_->WaitForSleeper(clock_->Now() + 2 * wait - std::chrono::milliseconds(1)));
  }
  EXPECT_TRUE(screen_->IsConnected());
  EXPECT_EQ(0, stops_.load());
}

TEST_F(RobotScreenTest, TextThatIsNotUtf8AndProgressThatIsNotANumberAreNotShown)
{
  OpenScreen();
  const std::string end_of_frame("\xFF\xFC\xFF\xFF", 4);
  const std::vector<std::pair<std::string, std::string>> texts = {
    {"frame end", "zone" + end_of_frame + "\xEE\x81"},
    {"lone continuation", "a\x80"},
    {"cut sequence", "a\xE2\x80"},
    {"overlong", "\xC0\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto & [name, text] : texts) {
    SCOPED_TRACE(name);
    screen_->UpdateTextElement(0, 4, text);
    screen_->TaskProgress(1.0, 4.0, text);
    screen_->ShowAlarm({"alarm", 10, text, 5});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto & [done, total] : std::vector<std::pair<double, double>>{
      {nan, 4.0}, {1.0, nan}, {1.0, inf}, {-inf, 4.0}})
  {
    screen_->TaskProgress(done, total, "zone A");
  }
  EXPECT_EQ(3 * texts.size(), logs_.Count("is not UTF-8, not shown"));
  EXPECT_EQ(4u, logs_.Count("is not a number, not shown"));
  EXPECT_EQ(3 * texts.size() + 4, logs_.Count("ErrorCode: 101500026"));
  EXPECT_FALSE(screen_->alarm_active());
  // A huge but finite progress is a plain percentage; it is the first frame since the clock's.
  screen_->TaskProgress(1e307, 1.5e308, "z\xC3\xA9");
  EXPECT_EQ(RobotScreen::TextFrame(0x0102, 21, "z\xC3\xA9"), pty_.NextFrame());
  EXPECT_EQ(RobotScreen::ValueFrame(0x0102, 22, 0, 6), pty_.NextFrame());
  EXPECT_EQ(RobotScreen::TextFrame(0x0102, 23, "6%"), pty_.NextFrame());
  EXPECT_TRUE(screen_->IsConnected());
}

TEST_F(RobotScreenTest, AnAlarmDoesNotWaitForTheWritesOfARefresh)
{
  OpenScreen();
  screen_->port().write_deadline = std::chrono::minutes(1);
  ASSERT_GT(pty_.FillTowardsDevice(), 0u);
  std::thread refresh([&] {screen_->RefreshScreen({});});
  // The refresh has decided once it shows the status view; its frames wait for the device.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return screen_->view() == RobotScreen::kViewStatus;}));
  auto alarm = std::async(std::launch::async, [&] {screen_->ShowAlarm({"stop", 10, "E-stop", 5});});
  const bool returned = alarm.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The device reads again: the refresh's frames come first, then the alarm's.
  Bytes frame;
  std::vector<Bytes> frames;
  while (!(frame = pty_.NextFrame()).empty()) {
    frames.push_back(LastFrameOf(frame));
    if (frames.back() == Shows({50}, 1)[0]) {
      break;
    }
  }
  refresh.join();
  alarm.wait();
  EXPECT_TRUE(returned) << "the alarm waited for the refresh's writes";
  const auto text = std::find(frames.begin(), frames.end(),
      RobotScreen::TextFrame(0x0102, 15, "E-stop"));
  ASSERT_NE(frames.end(), text);
  EXPECT_NE(frames.end(), std::find(frames.begin(), text, Shows({31}, 1)[0]))
    << "the refresh's status view goes out before the alarm";
  EXPECT_EQ(Shows({50}, 1)[0], frames.back());
  EXPECT_TRUE(screen_->alarm_active());
  EXPECT_EQ(0, stops_.load());
}

// Events that come while the line is down (an alarm, new progress, a refresh that starts charging)
// reach the reopened screen: it ends showing the newest state, with nothing older after it.
TEST_F(RobotScreenTest, EventsDuringTheReopenWaitLeaveTheScreenShowingTheNewestState)
{
  OpenScreen();
  robot::ScreenState state;
  state.fsm_status = 5;
  screen_->RefreshScreen(state);
  screen_->TaskProgress(1.0, 4.0, "zone A");
  ASSERT_EQ(Shows({40}, 1)[0], FramesUpTo(Shows({40}, 1)[0]).back());
  StallTheLine();
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  screen_->TaskProgress(2.0, 4.0, "zone B");
  state.charging = true;
  screen_->RefreshScreen(state);
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<Bytes> frames = FramesOfTheRedraw(true);
  ExpectShown(frames, {
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({40}, 0)[0], Shows({50}, 1)[0],
      RobotScreen::TextFrame(0x0102, 15, "E-stop"),
      RobotScreen::TextFrame(0x0102, 21, "zone B"),
      RobotScreen::ValueFrame(0x0102, 22, 0, 50),
      RobotScreen::TextFrame(0x0102, 23, "50%"),
      RobotScreen::TextFrame(0x0102, 4, "机器急停中…"),
      RobotScreen::ShowFrame(0x0102, 25, 0),
      RobotScreen::ShowFrame(0x0102, 26, 1)});
  EXPECT_EQ(0, stops_.load());
}

// An alarm that ends while the line is down is not drawn again: the reopened screen shows the
// status view.
TEST_F(RobotScreenTest, AnAlarmThatEndsDuringTheOutageIsNotShownAfterTheReopen)
{
  OpenScreen();
  screen_->RefreshScreen({});
  // Lasts until the next refresh.
  screen_->ShowAlarm({"stop", 10, "E-stop", 0});
  ASSERT_EQ(Shows({50}, 1)[0], FramesUpTo(Shows({50}, 1)[0]).back());
  StallTheLine();
  screen_->RefreshScreen({});
  ASSERT_FALSE(screen_->alarm_active());
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<Bytes> frames = FramesOfTheRedraw(false);
  ExpectShown(frames, {Shows({30}, 1)[0], Shows({31}, 1)[0], Shows({40}, 0)[0], Shows({50}, 0)[0]});
  EXPECT_EQ(RobotScreen::kViewStatus, screen_->view());
  EXPECT_EQ(0, stops_.load());
}

// The device is away for a while after a stall (its path gone, as a replugged adapter's is): the
// reopens fail, events keep coming, and once the device is back the screen is drawn as it stands.
TEST_F(RobotScreenTest, AReopenThatFailsAndThenSucceedsDrawsTheScreenAsItStandsThen)
{
  char dir[] = "/tmp/robot_screen_link_XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string link = std::string(dir) + "/screen";
  ASSERT_EQ(0, ::symlink(pty_.path().c_str(), link.c_str()));
  robot::SerialSettings settings;
  settings.device = link;
  ASSERT_TRUE(screen_->Open(settings));
  ASSERT_EQ(13u, pty_.NextFrame().size());
  screen_->RefreshScreen({});
  ASSERT_EQ(Shows({31}, 1)[0], FramesUpTo(Shows({31}, 1)[0]).back());
  StallTheLine();
  ASSERT_EQ(0, ::unlink(link.c_str()));
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return logs_.Count("ErrorCode: 101500014, Open screen port failed, status") == 1;
    }));
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  screen_->TaskProgress(1.0, 4.0, "zone A");
  ASSERT_EQ(0, ::symlink(pty_.path().c_str(), link.c_str()));
  clock_->Advance(std::chrono::seconds(2));
  const std::vector<Bytes> frames = FramesOfTheRedraw(false);
  ExpectShown(frames, {
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({40}, 0)[0], Shows({50}, 1)[0],
      RobotScreen::TextFrame(0x0102, 15, "E-stop"),
      RobotScreen::TextFrame(0x0102, 21, "zone A"),
      RobotScreen::ValueFrame(0x0102, 22, 0, 25)});
  EXPECT_EQ(2u, logs_.Count("Screen connected!"));
  EXPECT_EQ(0, stops_.load());
  ::unlink(link.c_str());
  ::rmdir(dir);
}

// Close while the writer waits to reopen a stalled line: it returns at once, and the line is not
// reopened afterwards.
TEST_F(RobotScreenTest, CloseDuringTheReopenWaitReturnsAtOnce)
{
  OpenScreen();
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  StallTheLine();
  auto closed = std::async(std::launch::async, [&] {screen_->Close();});
  ASSERT_EQ(std::future_status::ready, closed.wait_for(std::chrono::seconds(5)))
    << "Close hangs while the writer waits to reopen";
  clock_->Advance(std::chrono::seconds(60));
  screen_->RefreshScreen({});
  screen_->ShowAlarm({"stop", 10, "E-stop 2", 60});
  EXPECT_FALSE(screen_->IsConnected());
  EXPECT_EQ(1u, logs_.Count("Screen connected!"));
  EXPECT_EQ(0u, logs_.Count("Open screen port failed"));
}

// A hang-up right after a reopen, while the redraw goes out, stops the service once; no reopen
// follows it.
TEST_F(RobotScreenTest, AHangUpWhileTheRedrawGoesOutStopsTheServiceOnce)
{
  OpenScreen();
  screen_->RefreshScreen({});
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  ASSERT_EQ(Shows({50}, 1)[0], FramesUpTo(Shows({50}, 1)[0]).back());
  StallTheLine();
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return screen_->port().Openings() == 2;}));
  pty_.CloseDevice();
  screen_->UpdateTextElement(0x0102, 99, "after the hang-up");
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return stops_.load() == 1;}));
  EXPECT_FALSE(screen_->IsConnected());
  clock_->Advance(std::chrono::seconds(60));
  screen_->Close();
  EXPECT_EQ(1, stops_.load());
  EXPECT_EQ(1u, logs_.Count("Screen service stop!"));
  EXPECT_EQ(0u, logs_.Count("Open screen port failed"));
}

// An alarm (or task progress) that comes before the first refresh chooses the view already; the
// first refresh must still hide the not-ready control, or the screen shows it for good (until a
// reopen's redraw, which hides it whenever a view is chosen).
TEST_F(RobotScreenTest, TheFirstRefreshHidesTheUnreadyControlAfterAnEarlyAlarm)
{
  OpenScreen();
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  ASSERT_EQ(Shows({50}, 1)[0], FramesUpTo(Shows({50}, 1)[0]).back());
  screen_->RefreshScreen({});
  const Bytes marker = RobotScreen::TextFrame(0x0102, 99, "marker");
  screen_->UpdateTextElement(0x0102, 99, "marker");
  const std::vector<Bytes> frames = FramesUpTo(marker);
  ASSERT_EQ(marker, frames.back());
  const Bytes hidden = RobotScreen::ShowFrame(0x0102, 25, 0);
  EXPECT_EQ(hidden, LastFor(frames, hidden)) << "the not-ready control is never hidden";
}

// A reopen before the first refresh (an early alarm chose the view): the redraw draws the screen
// as it stands, and the robot has not said it is ready yet, so the not-ready control stays shown.
TEST_F(RobotScreenTest, AReopenBeforeTheFirstRefreshKeepsTheUnreadyControlShown)
{
  OpenScreen();
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  ASSERT_EQ(Shows({50}, 1)[0], FramesUpTo(Shows({50}, 1)[0]).back());
  StallTheLine();
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<Bytes> frames = FramesOfTheRedraw(false);
  ASSERT_EQ(RobotScreen::TextFrame(0x0102, 99, "marker"), frames.back());
  const Bytes hidden = RobotScreen::ShowFrame(0x0102, 25, 0);
  EXPECT_TRUE(LastFor(frames, hidden).empty() || LastFor(frames, hidden)[7] == 1)
    << "the redraw hid the not-ready control before the first refresh";
  ExpectShown(frames, {Shows({50}, 1)[0], RobotScreen::TextFrame(0x0102, 15, "E-stop")});
  EXPECT_EQ(0, stops_.load());
}

// A line of the given rate: the device at its far end takes the bytes at that rate (ten bits a
// byte), and a frame counts as sent once the device has read it.
class RobotScreenLineTest : public RobotScreenTest, public ::testing::WithParamInterface<int>
{
protected:
  void SetUp() override
  {
    RobotScreenTest::SetUp();
    screen_->port().queued_bytes = [this](int) {
        return pty_.NotYetRead(screen_->port().Openings(), screen_->port().BytesWritten());
      };
  }

  // From now on the device reads at the line's rate.
  void ReadAtLineRate()
  {
    constexpr size_t kChunk = 16;
    pty_.ReadAtPace(kChunk, std::chrono::microseconds(kChunk * 10 * 1000000 / GetParam()));
  }
};

// An event arrives while the line is stalled, then refreshes, progress and alarms keep coming:
// every call returns at once, and once the line drains only the newest frame of each control and
// the last view switches go out, so what waits for the line stays bounded.
TEST_P(RobotScreenLineTest, EventsReturnAtOnceAndOnlyTheNewestStateWaitsForTheLine)
{
  OpenScreen(GetParam());
  screen_->port().write_deadline = std::chrono::minutes(1);
  ASSERT_GT(pty_.FillTowardsDevice(), 0u);
  // As on the robot-event thread, under its lock; the alarm lasts until the next refresh.
  auto first_alarm = std::async(std::launch::async,
      [&] {screen_->ShowAlarm({"stop", 10, "E-stop 0", 0});});
  const bool returned = first_alarm.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  constexpr int kRounds = 10;
  for (int i = 1; i <= kRounds; ++i) {
    robot::ScreenState state;
    state.battery = i;
    screen_->RefreshScreen(state);
    screen_->TaskProgress(i % 2 ? 1.0 : 4.0, 4.0, "zone A");
    screen_->ShowAlarm({"stop", 10, "E-stop " + std::to_string(i), 0});
  }
  const Bytes last = RobotScreen::TextFrame(0x0102, 99, "last");
  screen_->UpdateTextElement(0x0102, 99, "last");
  EXPECT_TRUE(returned) << "the alarm waited for the line";

  // The device reads again, up to the last frame decided: the filler at once, then at the line's
  // rate.
  std::vector<Bytes> frames{LastFrameOf(pty_.NextFrame())};
  ReadAtLineRate();
  while (frames.back() != last && !frames.back().empty()) {
    frames.push_back(pty_.NextFrame());
  }
  first_alarm.wait();
  ASSERT_EQ(last, frames.back());
  const auto count = [&frames](const std::function<bool(const Bytes &)> & match) {
      return std::count_if(frames.begin(), frames.end(), match);
    };
  const auto battery = [](const Bytes & frame) {
      return frame.size() == 15 && frame[5] == 0 && frame[6] == 8;
    };
  EXPECT_EQ(1, count(battery)) << "a newer refresh replaces the older ones not yet written";
  EXPECT_EQ(1, count([](const Bytes & frame) {
      return frame == RobotScreen::ValueFrame(0x0102, 8, 0, kRounds);
    }));
  EXPECT_EQ(RobotScreen::TextFrame(0x0102, 15, "E-stop " + std::to_string(kRounds)),
    *std::find_if(frames.rbegin(), frames.rend(), [](const Bytes & frame) {
      return frame.size() > 7 && frame[6] == 15;
    }));
  // Each view switch shows one list and hides the other two: four frames with this layout.
  EXPECT_LE(count([](const Bytes & frame) {
      return frame.size() == 12 && (frame[6] == 30 || frame[6] == 31 || frame[6] == 40 ||
      frame[6] == 50);
    }), 2 * 4) << "only the two newest view switches wait for the line";
  EXPECT_EQ(Shows({50}, 1)[0], *std::find_if(frames.rbegin(), frames.rend(),
    [](const Bytes & frame) {return frame.size() == 12 && frame[6] == 50;}));
  EXPECT_TRUE(screen_->alarm_active());
  EXPECT_EQ(0, stops_.load());
}

// A slow line that does not stall: every frame waits for the device to take the one before it,
// goes out whole and in order, and nothing is reported as a stall.
TEST_P(RobotScreenLineTest, ASlowLineSendsEveryFrameWholeAndInOrder)
{
  OpenScreen(GetParam());
  ReadAtLineRate();
  std::vector<Bytes> sent;
  for (int i = 0; i < 8; ++i) {
    const std::string text = "zone " + std::to_string(i);
    screen_->UpdateTextElement(0x0102, static_cast<int16_t>(60 + i), text);
    sent.push_back(RobotScreen::TextFrame(0x0102, 60 + i, text));
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], pty_.NextFrame()) << "frame " << i;
  }
  screen_->SetElementColor(0, 4, 0);
  EXPECT_EQ(RobotScreen::ColourFrame(0, 4, 0), pty_.NextFrame());
  EXPECT_EQ(0u, logs_.Count("screen port write error"));
  EXPECT_TRUE(screen_->IsConnected());
}

// A slow line that stalls comes back: once reopened, the device reading again at the line's rate
// takes the frame that stalled and the redraw, and no further stall is reported.
TEST_P(RobotScreenLineTest, AStalledSlowLineComesBackAfterTheReopen)
{
  OpenScreen(GetParam());
  screen_->port().write_deadline = std::chrono::milliseconds(500);
  ASSERT_GT(pty_.FillTowardsDevice(), 0u);
  const auto stalled_at = clock_->Now();
  screen_->UpdateTextElement(0, 4, "late");
  ASSERT_TRUE(clock_->WaitForSleeper(stalled_at));
  // The device takes what the line holds, then reads at the line's rate.
  EXPECT_TRUE(pty_.NextFrame(std::chrono::milliseconds(500)).empty());
  ReadAtLineRate();
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(RobotScreen::TextFrame(0, 4, "late"), LastFrameOf(pty_.NextFrame()));
  screen_->SetElementColor(0, 4, 0);
  Bytes frame;
  while (!(frame = pty_.NextFrame()).empty() && frame != RobotScreen::ColourFrame(0, 4, 0)) {
  }
  EXPECT_EQ(RobotScreen::ColourFrame(0, 4, 0), frame);
  EXPECT_EQ(1u, logs_.Count("screen port write error")) << "the line stalled again";
  EXPECT_EQ(0, stops_.load());
}

// The line stalls again while the redraw waits for it: the writer backs off a second time, an
// alarm comes meanwhile, and once the device reads again the screen ends showing it, with
// nothing older drawn after the last redraw.
TEST_P(RobotScreenLineTest, AStallDuringTheRedrawEndsWithTheNewestState)
{
  OpenScreen(GetParam());
  screen_->RefreshScreen({});
  ASSERT_EQ(Shows({31}, 1)[0], FramesUpTo(Shows({31}, 1)[0]).back());
  StallTheLine(std::chrono::milliseconds(300));
  clock_->Advance(std::chrono::seconds(1));
  // Reopened, the frame that stalled waits for a device that still does not read.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return logs_.Count("screen port write error") == 2;
    }));
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  screen_->ShowAlarm({"stop", 10, "E-stop", 60});
  screen_->TaskProgress(1.0, 4.0, "zone A");
  // The device takes what the line holds, then the line comes back.
  while (!pty_.NextFrame(std::chrono::milliseconds(300)).empty()) {
  }
  clock_->Advance(std::chrono::seconds(2));
  const std::vector<Bytes> frames = FramesOfTheRedraw(false);
  ExpectShown(frames, {
      Shows({30}, 0)[0], Shows({31}, 0)[0], Shows({40}, 0)[0], Shows({50}, 1)[0],
      RobotScreen::TextFrame(0x0102, 15, "E-stop"),
      RobotScreen::TextFrame(0x0102, 21, "zone A")});
  EXPECT_EQ(3u, logs_.Count("Screen connected!"));
  EXPECT_EQ(0, stops_.load());
}

INSTANTIATE_TEST_SUITE_P(LineSpeeds, RobotScreenLineTest, ::testing::Values(2400, 4800, 9600),
  [](const ::testing::TestParamInfo<int> & info) {return std::to_string(info.param);});

// A port on the pseudo-terminal whose output queue is what the device has not read yet; the most
// it held is kept.
class SerialPortTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    port_.queued_bytes = [this](int) {
        const int queued = pty_.NotYetRead(port_.Openings(), port_.BytesWritten());
        most_queued_ = std::max(most_queued_.load(), queued);
        return queued;
      };
    robot::SerialSettings settings;
    settings.device = pty_.path();
    ASSERT_TRUE(port_.Open(settings));
  }

  velkaron_test::PtyPair pty_;
  robot::SerialPort port_{rclcpp::get_logger("robot")};
  std::atomic<int> most_queued_{0};
};

// The lines go up only once the frame has left the port: a frame the line took but has not sent
// waits for the device, and one the device never takes is a stall.
TEST_F(SerialPortTest, AFrameCountsAsWrittenOnlyOnceTheLineHasSentIt)
{
  port_.write_deadline = std::chrono::milliseconds(100);
  const Bytes frame = RobotScreen::TextFrame(0, 4, "sent");

  // Never taken: the write goes into the line, the drain sees it queued and gives up at the
  // deadline.
  EXPECT_EQ(robot::SerialPort::WriteResult::kStalled, port_.WriteFrame(frame.data(), frame.size()));
  EXPECT_GE(most_queued_.load(), static_cast<int>(frame.size()));
  EXPECT_EQ(frame, pty_.NextFrame());

  // Taken while the drain waits: written.
  port_.write_deadline = std::chrono::minutes(1);
  most_queued_ = 0;
  auto written = std::async(std::launch::async,
      [&] {return port_.WriteFrame(frame.data(), frame.size());});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return most_queued_.load() > 0;}));
  EXPECT_EQ(frame, pty_.NextFrame());
  EXPECT_EQ(robot::SerialPort::WriteResult::kWritten, written.get());
}

// A frame counts as sent once the device has read it: the drain looks at the line again while it
// waits, so a device that takes a full line at once (as the line-speed tests' device takes the
// filler) does not leave the writer asleep for the time the whole queue would need at the line's
// rate (20 s at 9600 for the filler), past the device's wait for the next frame.
TEST_F(SerialPortTest, AFrameCountsAsWrittenSoonAfterTheDeviceTookIt)
{
  port_.write_deadline = std::chrono::seconds(8);
  const size_t filled = pty_.FillTowardsDevice();
  ASSERT_GT(filled, 2000u);
  const Bytes frame = RobotScreen::TextFrame(0, 4, "sent");
  auto written = std::async(std::launch::async,
      [&] {return port_.WriteFrame(frame.data(), frame.size());});
  // The device takes a little: the frame goes into the line behind the rest of the filler.
  pty_.ReadAtPace(512, std::chrono::milliseconds(200));
  EXPECT_TRUE(pty_.NextFrame(std::chrono::milliseconds(100)).empty());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return most_queued_.load() > 1000;}));
  // Then it takes everything at once, the frame with it.
  pty_.ReadAtPace(512, std::chrono::microseconds(0));
  EXPECT_EQ(frame, LastFrameOf(pty_.NextFrame()));
  const auto taken = std::chrono::steady_clock::now();
  ASSERT_EQ(std::future_status::ready, written.wait_for(std::chrono::seconds(3)))
    << "the writer still sleeps on the queue it saw first (" << most_queued_.load() << " bytes)";
  EXPECT_EQ(robot::SerialPort::WriteResult::kWritten, written.get());
  EXPECT_LT(std::chrono::steady_clock::now() - taken, std::chrono::seconds(3));
}

TEST_F(RobotScreenTest, ReceivedBytesAreKeptUpToTheLimitNewestLast)
{
  OpenScreen();
  Bytes sent(3 * robot::SerialPort::kReceiveLimit);
  for (size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<uint8_t>(i * 7);
  }
  for (size_t at = 0; at < sent.size(); at += 1000) {
    ASSERT_TRUE(pty_.Write(Bytes(sent.begin() + at,
      sent.begin() + std::min(sent.size(), at + 1000))));
  }
  const Bytes newest(sent.end() - robot::SerialPort::kReceiveLimit, sent.end());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return screen_->port().Received() == newest;}));
}

TEST_F(RobotScreenTest, AHangUpClosesThePortAndTheNextWriteStopsTheService)
{
  OpenScreen();
  // The port is asked only once the clock frame's write has ended (the write holds the port), so
  // the hang-up comes after it and not while that write still waits for its drain.
  ASSERT_TRUE(screen_->port().IsOpen());
  pty_.CloseDevice();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !screen_->port().IsOpen();}));
  // A file opened now may get the port's old descriptor number; nothing is written into it.
  char path[] = "/tmp/robot_screen_XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  screen_->UpdateTextElement(0, 4, "lost");
  screen_->SetElementColor(0, 4, 0);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return stops_.load() == 1;}));
  struct stat info {};
  ASSERT_EQ(0, ::fstat(file, &info));
  EXPECT_EQ(0, info.st_size);
  ::close(file);
  ::unlink(path);
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 101500014, [UpdateTextElement]screen port write error"))
    << ::testing::PrintToString(logs_.All());
  EXPECT_EQ(0u, logs_.Count("[SetElementColor]screen port write error"));
  EXPECT_FALSE(screen_->IsConnected());
  EXPECT_EQ(1, stops_.load());
  EXPECT_EQ(1u, logs_.Count("Screen service stop!"));
}

TEST_F(RobotScreenTest, SettingsThatCannotBeUsedFailTheOpen)
{
  struct Case
  {
    std::string name;
    robot::SerialSettings settings;
  };
  const std::string pty = pty_.path();
  const std::vector<Case> cases = {
    {"no device", {"", 9600, 8, 1}},
    {"missing device", {"/dev/no-such-screen", 9600, 8, 1}},
    {"rate", {pty, 9601, 8, 1}},
    {"character size", {pty, 9600, 9, 1}},
    {"stop bits", {pty, 9600, 8, 3}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    RobotScreen screen(rclcpp::get_logger("robot"), TestLayout(), clock_);
    int stops = 0;
    screen.SetStopHandler([&stops] {++stops;});
    EXPECT_FALSE(screen.Open(c.settings));
    EXPECT_FALSE(screen.IsConnected());
    EXPECT_EQ(1, stops);
    screen.RefreshScreen({});
    EXPECT_EQ(RobotScreen::kViewNone, screen.view()) << "no refresh without a screen";
  }
  EXPECT_EQ(cases.size(), logs_.Count("ErrorCode: 101500014, Open screen port failed, status"));
}

}  // namespace
