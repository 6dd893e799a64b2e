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

// The pause water uptake runs out its time after the self clean's, and the controller holds the
// water uptake's close: the self clean's switch-off waits for it. The operator resumes meanwhile,
// and the resume closes the water uptake once more; that second close is still under way when the
// first is answered. The self clean's switch-off still goes after both, and the sweep drives on.
TEST_F(PausedSelfCleanDue, AResumeBehindTwoClosesStillSwitchesTheSelfCleanOff)
{
  velkaron_test::LogCapture log;
  ScriptTheController(FirstOff::kAnswered);
  bottom_->PlanWith([](const Bottom::Request & r) {return AllOff(r) ? Plan::kHold : Plan::kAnswer;});
  const auto closes = [this] {
      const auto requests = bottom_->Requests();
      return std::count_if(requests.begin(), requests.end(), AllOff);
    };
  ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
  ASSERT_EQ(1, closes());
  // The self clean's time is up (it lasts less than the pause water uptake): its switch-off
  // waits for the close under way.
  center_->task_scheduler_.RunCycle();
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(0u, SelfCleanOffsSince(0));
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  // The first close is answered; the resume's own close is held.
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return closes() >= 2 &&
      log.Count("Recovery sweep task, close pause water uptake and do procter over") > 0;
    })) << "the resume did not close the water uptake again";
  center_->task_scheduler_.RunCycle();
  bottom_->PlanWith(nullptr);
  bottom_->Release();
  for (int s = 0; s <= 16 + kSelfCleanSeconds && SelfCleanOffsSince(resumed) == 0; ++s) {
    clock_->Advance(std::chrono::seconds(1));
    velkaron_test::WaitUntil([&] {return SelfCleanOffsSince(resumed) > 0;},
      std::chrono::milliseconds(50));
  }
  EXPECT_GT(SelfCleanOffsSince(resumed), 0u) << "the resume waits for a switch-off of the self "
    "clean that never goes, last status " << static_cast<int>(statuses_->Get().back());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return statuses_->Get().back() == TaskStatus::TASK_RUNNING;
    }, std::chrono::seconds(5))) << "the resumed sweep does not drive on";
}

// The operator pauses again while the resume sends the self clean's refused switch-off again on
// its back-off, the robot standing. The pause is taken: once the self clean is off the sweep
// stays paused, and does not drive on.
TEST_F(PausedSelfCleanDue, ASecondPauseDuringTheResumesRefusedSwitchOffKeepsTheSweepPaused)
{
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(resumed) >= 2;
    }, std::chrono::seconds(30))) << "the resume did not send the switch-off again";
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  bool taken = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    taken = center_->PauseTaskUnlock();
  }
  refuse_self_clean_off_->store(false);
  const size_t accepted = bottom_->RequestCount();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(accepted) > 0 &&
      statuses_->Get().back() != TaskStatus::TASK_CANCELING;
    }, std::chrono::seconds(30))) << "the self clean's switch-off was not confirmed";
  center_->task_scheduler_.RunCycle();
  EXPECT_TRUE(taken) << "the pause was refused while the resume's close-down held the robot";
  EXPECT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back()) << "the sweep drove on after a pause";
}

// What comes while the resume sends the self clean's refused switch-off again.
enum class DuringTheResumeOff { kCancel, kUrgentTask };

struct ResumeOffCase
{
  const char * name;
  DuringTheResumeOff what;
};

void PrintTo(const ResumeOffCase & c, std::ostream * os) {*os << c.name;}

class WhileTheResumeSendsTheSelfCleanOffAgain
  : public PausedSelfCleanDue, public ::testing::WithParamInterface<ResumeOffCase> {};

// The self clean's switch-off, due during the pause, is refused, and the operator resumes: the
// resume's close-down sends it again on its back-off, the robot held. A cancel then holds the
// robot until the switch-off is confirmed and ends cancelled; an urgent task waits for it and
// then takes the robot from a sweep that yields, not one that failed.
TEST_P(WhileTheResumeSendsTheSelfCleanOffAgain, TheRobotIsHeldUntilItIsOff)
{
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(resumed) >= 2;
    }, std::chrono::seconds(30))) << "the resume did not send the switch-off again";
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  if (GetParam().what == DuringTheResumeOff::kCancel) {
    EXPECT_EQ(0, Call(7, 503).code);
  } else {
    auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
    urgent->priority_ = task_center::TaskPriority::NAVIGATION;
    urgent_ = urgent.get();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  const size_t during = bottom_->RequestCount();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(during) >= 3 || deleted_->load();
    }, std::chrono::seconds(30))) << "the switch-off was not sent again";
  EXPECT_FALSE(deleted_->load()) << "the sweep ended with the self clean's switch-off refused";
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(urgent_ == nullptr || center_->current_task_ != urgent_) <<
      "the urgent task took the robot with the self clean on";
  }
  refuse_self_clean_off_->store(false);
  if (GetParam().what == DuringTheResumeOff::kCancel) {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        return deleted_->load();
      }, std::chrono::seconds(30)));
    EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
  } else {
    ASSERT_NO_FATAL_FAILURE(WaitYielded());
    const auto all = statuses_->Get();
    EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR));
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, WhileTheResumeSendsTheSelfCleanOffAgain,
  ::testing::Values(
    ResumeOffCase{"Cancel", DuringTheResumeOff::kCancel},
    ResumeOffCase{"UrgentTask", DuringTheResumeOff::kUrgentTask}),
  [](const ::testing::TestParamInfo<ResumeOffCase> & info) {return info.param.name;});


// The self clean's switch-off, sent on its time during the pause, is still unanswered when the
// operator resumes; then the controller confirms it. That was the switch-off the resume owed: the
// resume sends none of its own after it, and switches the cleaning on next.
TEST_F(PausedSelfCleanDue, AResumeBehindTheConfirmedSwitchOffSendsNoSecond)
{
  ScriptTheController(FirstOff::kHeldThenRefused);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  bottom_->Release();
  // The cleaning's switch-on, the resume's next call.
  const auto cleaning_on = [](const Bottom::Request & r) {
      return r.operate_type == Bottom::Request::OPERATE_PROCTER && !AllOff(r);
    };
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + resumed, requests.end(), cleaning_on);
    }, std::chrono::seconds(20))) << "the resume did not switch the cleaning on";
  const auto requests = bottom_->Requests();
  const auto on = std::find_if(requests.begin() + resumed, requests.end(), cleaning_on);
  EXPECT_EQ(0, std::count_if(requests.begin() + resumed, on, SelfCleanOff)) <<
    "the resume switched the confirmed self clean off again";
}

// The user cancels while the resume sends the self clean's refused switch-off again; the pause
// toggle comes next. The cancel winds down: the pause is refused, the robot stays held, and once
// the controller confirms the switch-off the sweep ends cancelled, not paused.
TEST_F(PausedSelfCleanDue, APauseToggleAfterACancelInTheResumesSwitchOffIsRefused)
{
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(resumed) >= 2;
    }, std::chrono::seconds(30))) << "the resume did not send the switch-off again";
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  ASSERT_EQ(0, Call(7, 503).code);
  const size_t cancelled = statuses_->Get().size();
  EXPECT_NE(0, Call(200, 5).code) << "a pause was taken while the cancel winds down";
  EXPECT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());
  refuse_self_clean_off_->store(false);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(30)));
  const auto all = statuses_->Get();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, all.back());
  EXPECT_EQ(0, std::count(all.begin() + cancelled, all.end(), TaskStatus::TASK_PAUSE)) <<
    "the cancelled sweep paused again";
}

// The operator resumes while the self clean's switch-off, sent on its time during the pause, is
// unanswered, and pauses again at once; the controller then refuses it, and confirms only later.
// The sweep stays paused with the robot held, sends the switch-off again while paused, and once it
// is off a resume sweeps on without another.
TEST_F(PausedSelfCleanDue, APauseRightAfterTheResumeKeepsTheUnansweredSwitchOffGoing)
{
  velkaron_test::LogCapture log;
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kHeldThenRefused);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  const size_t resumed = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
  const size_t paused = statuses_->Get().size();
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return SelfCleanOffsSince(resumed) >= 2;
    }, std::chrono::seconds(30))) << "the paused sweep did not send the switch-off again";
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());
  refuse_self_clean_off_->store(false);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count("Paused sweep task, everything off after a refused switch-off") > 0;
    }, std::chrono::seconds(30))) << "the paused sweep does not see everything off";
  EXPECT_EQ(paused, statuses_->Get().size()) << "the sweep left its pause";
  const size_t off = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Resume());
  ASSERT_NO_FATAL_FAILURE(WaitResumedOrEnded());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, statuses_->Get().back());
  EXPECT_EQ(0u, SelfCleanOffsSince(off)) << "the resume switched the self clean off once more";
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR));
}

// What comes right after a pause taken during the resume's close-down of the self clean's owed
// switch-off, while its refusal waits on the back-off.
enum class AfterThePause { kUrgentTask, kCancel, kToggleResume };

struct AfterThePauseCase
{
  const char * name;
  AfterThePause what;
};

void PrintTo(const AfterThePauseCase & c, std::ostream * os) {*os << c.name;}

class AfterAPauseInTheResumesSelfCleanOff
  : public PausedSelfCleanDue, public ::testing::WithParamInterface<AfterThePauseCase>
{
protected:
  void SetUp() override
  {
    // The test's clock as each switch-off of the self clean reaches the controller.
    const auto answered = task_center::ActuatorWorker::BottomOperateCall();
    auto times = off_times_;
    auto clock = clock_;
    call_ = [answered, times, clock](const Bottom::Request & request, Bottom::Response & response) {
        if (SelfCleanOff(request)) {
          times->Update([now = clock->Now()](std::vector<test_support::ManualClock::TimePoint> &
            all) {all.push_back(now);});
        }
        return answered(request, response);
      };
    PausedSelfCleanDue::SetUp();
    auto holds = holds_;
    robot_->after_hold = [holds](double factor) {
        holds->Update([factor](std::vector<double> & all) {all.push_back(factor);});
      };
  }

  // Every speed hold a task set, in order.
  std::shared_ptr<velkaron_test::Watched<std::vector<double>>> holds_ =
    std::make_shared<velkaron_test::Watched<std::vector<double>>>();
  std::shared_ptr<velkaron_test::Watched<std::vector<test_support::ManualClock::TimePoint>>>
  off_times_ = std::make_shared<
    velkaron_test::Watched<std::vector<test_support::ManualClock::TimePoint>>>();
};

// The self clean's switch-off, due during the pause, is refused; the operator resumes, and the
// resume's close-down sends it again until a refusal sets a one-second back-off. The operator
// pauses then (taken), and at once an urgent task comes, the user cancels, or the pause toggle
// resumes. However the close-down goes on, the refused switch-off goes again no earlier than its
// back-off, the robot held; once the controller confirms it, the sweep stays paused (the urgent
// task waits for the resume), ends cancelled or sweeps on; never in error.
TEST_P(AfterAPauseInTheResumesSelfCleanOff, TheBackOffHoldsAndTheSweepEndsAsAsked)
{
  velkaron_test::LogCapture log;
  refuse_self_clean_off_->store(true);
  ScriptTheController(FirstOff::kAnswered);
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheSelfCleanOffIsSent());
  // The pause's own retries first: one back-off of a second set.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("next close in 1000 ms") > 0;}));
  const size_t backed_off = log.Count("next close in 1000 ms");
  ASSERT_NO_FATAL_FAILURE(Resume());
  // The resume sends it at once, and again at once after the first refusal; the second refusal
  // sets the back-off. The clock stands still meanwhile.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("next close in 1000 ms") > backed_off;
    })) << "the resume's close-down did not back off, last status " <<
    static_cast<int>(statuses_->Get().back());
  ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  const auto refused_at = clock_->Now();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
  const size_t paused = holds_->Get().size();
  const size_t sent = off_times_->Get().size();
  switch (GetParam().what) {
    case AfterThePause::kUrgentTask: {
        auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
        urgent->priority_ = task_center::TaskPriority::NAVIGATION;
        urgent_ = urgent.get();
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
        break;
      }
    case AfterThePause::kCancel:
      ASSERT_EQ(0, Call(7, 503).code);
      break;
    case AfterThePause::kToggleResume:
      ASSERT_EQ(0, Call(200, 5).code);
      break;
  }
  // A quarter second a step until the switch-off goes again.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      if (off_times_->Get().size() > sent) {
        return true;
      }
      clock_->Advance(std::chrono::milliseconds(250));
      return false;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  const auto again = off_times_->Get().at(sent);
  EXPECT_GE(again - refused_at, std::chrono::seconds(1)) << "the switch-off went again " <<
    std::chrono::duration_cast<std::chrono::milliseconds>(again - refused_at).count() <<
    " ms after its refusal, before its one-second back-off";
  const auto holds = holds_->Get();
  EXPECT_EQ(0, std::count_if(holds.begin() + paused, holds.end(), [](double f) {return f > 0.0;}))
    << "the robot was let go while the self clean's switch-off is refused";
  refuse_self_clean_off_->store(false);
  switch (GetParam().what) {
    case AfterThePause::kUrgentTask: {
        // The pause stands, and the urgent task waits for its resume.
        ASSERT_TRUE(velkaron_test::WaitUntil([&] {
            clock_->Advance(std::chrono::seconds(1));
            return log.Count("Paused sweep task, everything off after a refused switch-off") > 0;
          }, std::chrono::seconds(30))) << "the paused sweep does not see everything off";
        EXPECT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        EXPECT_NE(urgent_, center_->current_task_) << "the urgent task took a paused robot";
        break;
      }
    case AfterThePause::kCancel:
      ASSERT_TRUE(velkaron_test::WaitUntil([&] {
          clock_->Advance(std::chrono::seconds(1));
          return deleted_->load();
        }, std::chrono::seconds(30)));
      EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
      break;
    case AfterThePause::kToggleResume:
      ASSERT_NO_FATAL_FAILURE(WaitResumedOrEnded());
      EXPECT_EQ(TaskStatus::TASK_RUNNING, statuses_->Get().back());
      break;
  }
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR)) <<
    "the sweep failed on its own resume's refused switch-off, error " << errornum_->load();
}

INSTANTIATE_TEST_SUITE_P(
  Table, AfterAPauseInTheResumesSelfCleanOff,
  ::testing::Values(
    AfterThePauseCase{"UrgentTask", AfterThePause::kUrgentTask},
    AfterThePauseCase{"Cancel", AfterThePause::kCancel},
    AfterThePauseCase{"ToggleResume", AfterThePause::kToggleResume}),
  [](const ::testing::TestParamInfo<AfterThePauseCase> & info) {return info.param.name;});

}  // namespace
}  // namespace waste_tasks_test
