// The self clean a pause leaves on, ending on its time while the sweep is paused: against a
// resume, a cancel, a refused or unanswered switch-off, and a second pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <ostream>
#include <vector>

#include "support/ros/log_capture.h"
#include "waste_sweep_fixture.h"

namespace waste_tasks_test
{
namespace
{

using Plan = velkaron_test::ScriptedService<Bottom>::Plan;

// How the controller treats the first switch-off of the self clean.
enum class FirstOff { kAnswered, kHeldThenRefused, kNeverAnswered };

// Paused while the zone's self clean runs, the water collected and the cleaning closed; the self
// clean lasts a short time, so it ends while the sweep stays paused. The controller refuses the
// self clean's switch-offs while `refuse_self_clean_off_` holds, and every switch-off while
// `refuse_offs_` holds; everything else it confirms.
class PausedSelfCleanDue : public WasteSweepTaskTest
{
protected:
  static constexpr int kSelfCleanSeconds = 5;

  void ScriptTheController(FirstOff first)
  {
    settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout,
      kSelfCleanSeconds);
    auto refuse_off = refuse_self_clean_off_;
    auto refuse_offs = refuse_offs_;
    bottom_->AnswerWith([refuse_off, refuse_offs](const Bottom::Request & r) {
        Bottom::Response response;
        const bool refused = (SelfCleanOff(r) && (refuse_off->load() || refuse_offs->load())) ||
        (AllOff(r) && refuse_offs->load());
        response.result = refused ? 1 : Bottom::Response::RESULT_OK;
        return response;
      });
    if (first == FirstOff::kAnswered) {
      return;
    }
    auto seen = std::make_shared<std::atomic<int>>(0);
    const Plan plan = first == FirstOff::kHeldThenRefused ? Plan::kHold : Plan::kDrop;
    bottom_->PlanWith([seen, plan](const Bottom::Request & r) {
        return SelfCleanOff(r) && seen->fetch_add(1) == 0 ? plan : Plan::kAnswer;
      });
  }

  // Runs the sweep into its pause and on until the self clean's first switch-off is sent.
  void PauseUntilTheSelfCleanOffIsSent()
  {
    ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        if (SelfCleanOffsSince(0) > 0) {
          return true;
        }
        clock_->Advance(std::chrono::seconds(1));
        return false;
      }, std::chrono::seconds(20))) << "the self clean was not switched off during the pause";
    ASSERT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
  }

  size_t SelfCleanOffsSince(size_t from) const
  {
    const auto requests = bottom_->Requests();
    return static_cast<size_t>(std::count_if(requests.begin() + std::min(from, requests.size()),
      requests.end(), SelfCleanOff));
  }

  void Resume()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }

  // Waits, a clock second a step, until the resumed sweep drives or has ended.
  void WaitResumedOrEnded()
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        const auto all = statuses_->Get();
        return deleted_->load() || all.back() == TaskStatus::TASK_RUNNING ||
        all.back() == TaskStatus::TASK_ERROR;
      }, std::chrono::seconds(20)));
  }

  std::shared_ptr<std::atomic<bool>> refuse_self_clean_off_ =
    std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> refuse_offs_ = std::make_shared<std::atomic<bool>>(false);
};

// The controller refused the self clean's switch-off on its time, and the operator resumes while
// it goes again on its back-off; the controller confirms from then on. The self clean's time is
// over: the resumed sweep still switches it off, and does not sweep on with it left on for the
// rest of the zone.
TEST_F(PausedSelfCleanDue, AResumeDuringTheRefusedSwitchOffsBackOffStillSwitchesItOff)
{
  velkaron_test::LogCapture log;
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  // Refused, sent again at once after a close, refused again: the next close waits a second.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("next close in 1000 ms") > 0;
    })) << "the refused switch-off did not go again";
  refuse_self_clean_off_->store(false);
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_NO_FATAL_FAILURE(WaitResumedOrEnded());
  ASSERT_EQ(TaskStatus::TASK_RUNNING, statuses_->Get().back());
  // However long it runs on, at most one back-off and the self clean's time.
  for (int s = 0; s <= 16 + kSelfCleanSeconds && SelfCleanOffsSince(resumed) == 0; ++s) {
    clock_->Advance(std::chrono::seconds(1));
    velkaron_test::WaitUntil([&] {return SelfCleanOffsSince(resumed) > 0;},
      std::chrono::milliseconds(50));
  }
  EXPECT_GT(SelfCleanOffsSince(resumed), 0u) << "the resumed sweep left the self clean on past "
    "its time, its switch-off refused before the resume";
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR));
}

// What becomes of the self clean's switch-off that is under way when the operator resumes.
struct UnansweredOff
{
  const char * name;
  FirstOff first;
};

void PrintTo(const UnansweredOff & c, std::ostream * os) {*os << c.name;}

class ResumeDuringThePausedSelfCleanOff
  : public PausedSelfCleanDue, public ::testing::WithParamInterface<UnansweredOff>
{
protected:
  // The silent controller's call gives up this long on the test's clock after the controller
  // got it: the pause's steps move the clock at most one second past that before the resume.
  static constexpr std::chrono::milliseconds kCallTimeout{1500};

  void SetUp() override
  {
    // A held call waits for its release, whatever real time that takes; the one the controller
    // drops gives up on the test's clock, so the resume always comes first.
    const auto answered = task_center::ActuatorWorker::BottomOperateCall();
    const auto dropped = task_center::ActuatorWorker::BottomOperateCall(100);
    const bool silent = GetParam().first == FirstOff::kNeverAnswered;
    auto first_off = std::make_shared<std::atomic<bool>>(true);
    call_ = [this, answered, dropped, silent, first_off](
      const Bottom::Request & request, Bottom::Response & response) {
        if (!silent || !SelfCleanOff(request) || !first_off->exchange(false)) {
          return answered(request, response);
        }
        dropped(request, response);
        velkaron_test::WaitUntil([this] {return SelfCleanOffsSince(0) > 0;});
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        // Bounded in real time too, as the controller's own call is, for a test that stops early.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        clock_->WaitUntil(lock, never, clock_->Now() + kCallTimeout,
          [bound] {return std::chrono::steady_clock::now() > bound;});
        return false;
      };
    PausedSelfCleanDue::SetUp();
  }
};

// The operator resumes while the self clean's switch-off, sent on its time during the pause, is
// still unanswered; then the controller refuses it, or the call gives up. The controller confirms
// everything after. As for the pause water uptake's switch-off, the resume takes over from it:
// the sweep sweeps on, the self clean switched off, instead of failing on that one answer.
TEST_P(ResumeDuringThePausedSelfCleanOff, SweepsOnWithTheSelfCleanOff)
{
  refuse_self_clean_off_->store(true);
  ScriptTheController(GetParam().first);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  refuse_self_clean_off_->store(false);
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  bottom_->Release();
  ASSERT_NO_FATAL_FAILURE(WaitResumedOrEnded());
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR)) <<
    "the resumed sweep failed on the switch-off under way, error " << errornum_->load();
  EXPECT_FALSE(deleted_->load());
  for (int s = 0; s <= 16 + kSelfCleanSeconds && SelfCleanOffsSince(resumed) == 0; ++s) {
    clock_->Advance(std::chrono::seconds(1));
    velkaron_test::WaitUntil([&] {return SelfCleanOffsSince(resumed) > 0;},
      std::chrono::milliseconds(50));
  }
  EXPECT_GT(SelfCleanOffsSince(resumed), 0u) << "the self clean is left on past its time";
}

INSTANTIATE_TEST_SUITE_P(
  Table, ResumeDuringThePausedSelfCleanOff,
  ::testing::Values(
    UnansweredOff{"Refused", FirstOff::kHeldThenRefused},
    UnansweredOff{"NeverAnswered", FirstOff::kNeverAnswered}),
  [](const ::testing::TestParamInfo<UnansweredOff> & info) {return info.param.name;});

// The user cancels while the self clean's switch-off, sent on its time during the pause, is still
// unanswered, and the controller refuses it and goes on refusing. As for a refused switch-off of
// the pause, the cancel holds the robot until everything is confirmed off, then ends cancelled.
TEST_F(PausedSelfCleanDue, ACancelDuringItsRefusedSwitchOffEndsOnlyOnceItIsOff)
{
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kHeldThenRefused);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  EXPECT_EQ(0, Call(7, 503).code);
  const size_t cancelled = bottom_->RequestCount();
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(cancelled) >= 3 || deleted_->load();
    }, std::chrono::seconds(30))) << "the switch-off was not sent again";
  EXPECT_FALSE(deleted_->load()) << "the cancelled sweep ended with the self clean's switch-off "
    "refused, last status " << static_cast<int>(statuses_->Get().back());
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());
  refuse_self_clean_off_->store(false);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(30)));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
}

// The controller refuses every switch-off from the pause on, so the pause's close is being sent
// again when the self clean's time comes: that retry takes the self clean off with it, and no
// switch-off of its own goes beside or between the closes. Once the controller confirms, the
// paused sweep sees everything off and stays paused.
TEST_F(PausedSelfCleanDue, ARetriedCloseTakesTheSelfCleanOffWithNoSwitchOffOfItsOwn)
{
  velkaron_test::LogCapture log;
  ScriptTheController(FirstOff::kAnswered);
  // The self clean outlasts the pause water uptake, whose close is refused.
  settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 25);
  ASSERT_NO_FATAL_FAILURE(RunToSelfCleaningLeg());
  refuse_offs_->store(true);
  const size_t before = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  // Past the self clean's time, through several retries (the fifth close refused about 30 s
  // after the pause).
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count("next close in 16000 ms") > 0;
    }, std::chrono::seconds(30))) << "the refused close did not go again";
  refuse_offs_->store(false);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count("Paused sweep task, everything off after a refused switch-off") > 0;
    }, std::chrono::seconds(30))) << "the paused sweep does not see everything off";
  const auto requests = bottom_->Requests();
  ASSERT_GT(SelfCleanOffsSince(before), 0u) << "the retried close left the self clean on";
  // From the pause water uptake on: every switch-off of the self clean right after a close.
  for (size_t i = before + 1; i < requests.size(); ++i) {
    if (SelfCleanOff(requests[i])) {
      EXPECT_TRUE(AllOff(requests[i - 1])) << "call " << i - before <<
        " since the pause is a switch-off of the self clean of its own";
    }
  }
  EXPECT_FALSE(log.Count("self clean timeout while paused") > 0) <<
    "the self clean's time sent a switch-off of its own beside the retried close";
  EXPECT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
}

// Two pauses: the self clean's time ends in the first, its switch-off confirmed. Neither resume
// switches it on again, and the second pause switches nothing of it.
TEST_F(PausedSelfCleanDue, ASecondPauseAndResumeLeaveTheEndedSelfCleanOff)
{
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t ended = bottom_->RequestCount();
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(Resume());
    ASSERT_NO_FATAL_FAILURE(WaitResumedOrEnded());
    ASSERT_EQ(TaskStatus::TASK_RUNNING, statuses_->Get().back()) << "cycle " << cycle;
    if (cycle == 1) {
      break;
    }
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(center_->PauseTaskUnlock());
    }
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
    const size_t paused = statuses_->Get().size();
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        return AllOff(bottom_->Requests().back());
      }, std::chrono::seconds(20))) << "the second pause's water uptake was not closed";
    ASSERT_EQ(paused, statuses_->Get().size());
  }
  const auto requests = bottom_->Requests();
  EXPECT_EQ(0, std::count_if(requests.begin() + ended, requests.end(), SelfCleanOn)) <<
    "a resume switched the ended self clean on again";
  EXPECT_EQ(0, std::count_if(requests.begin() + ended, requests.end(), SelfCleanOff));
}

}  // namespace
}  // namespace waste_tasks_test
