// Perception's inputs to waste handling through the real intake of an active task center: a
// detected-wastes message, then the best working poses "MoveToGrab" answers for the wastes it
// left. Input (FuzzedDataProvider): the detections (ids from a small range, so that they repeat;
// numbers for positions, headings and distances), then the answers in turn.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/msg/detected_wastes.hpp>
#include <velkaron_protocol/srv/move_to_grab.hpp>

#include "common_util/outside_values.h"
#include "fuzz_support.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_sub_manager.h"
#include "task_center_process.h"
#include "waste_manager/waste_manager.h"

namespace
{

using MoveToGrab = velkaron_protocol::srv::MoveToGrab;
using velkaron_fuzz::Check;

constexpr size_t kMostDetections = 8;
constexpr int kMostId = 4;

double Number(FuzzedDataProvider & input)
{
  return input.ConsumeFloatingPoint<double>();
}

// A pose of the input: mostly plain numbers in metres, now and then any double.
void FillPose(FuzzedDataProvider & input, geometry_msgs::msg::Pose * pose)
{
  const bool wild = input.ConsumeBool();
  pose->position.x = wild ? Number(input) : input.ConsumeFloatingPointInRange(-20.0, 20.0);
  pose->position.y = wild ? Number(input) : input.ConsumeFloatingPointInRange(-20.0, 20.0);
  pose->position.z = wild ? Number(input) : 0.0;
  pose->orientation.w = 1.0;
  if (input.ConsumeBool()) {
    pose->orientation.x = Number(input);
    pose->orientation.y = Number(input);
    pose->orientation.z = Number(input);
    pose->orientation.w = Number(input);
  }
}

// The task center with a "MoveToGrab" server beside it, both spun on their own thread; the
// server answers from the current input.
class Perception
{
public:
  Perception()
  : nodes_("perception_input_fuzzer")
  {
    grab_ = nodes_.Peer().create_service<MoveToGrab>("MoveToGrab",
        [this](const std::shared_ptr<MoveToGrab::Request>, std::shared_ptr<MoveToGrab::Response> out) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!answers_.empty()) {
            *out = answers_.front();
            answers_.pop_front();
          }
        });
    nodes_.Spin();
  }

  void Stop() {nodes_.Stop();}

  void SetAnswers(std::deque<MoveToGrab::Response> answers)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
  }

private:
  velkaron_fuzz::TaskCenterWithPeer nodes_;
  rclcpp::Service<MoveToGrab>::SharedPtr grab_;
  std::mutex mutex_;
  std::deque<MoveToGrab::Response> answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static Perception * const perception = [] {
      auto * made = new Perception();
      // Registered after the task center's globals exist, so it runs before they are destroyed.
      std::atexit([] {perception->Stop();});
      return made;
    }();
  FuzzedDataProvider input(data, size);

  auto message = std::make_shared<velkaron_protocol::msg::DetectedWastes>();
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMostDetections);
  for (size_t i = 0; i < count; ++i) {
    message->ids.push_back(input.ConsumeIntegralInRange<int>(0, kMostId));
    message->class_names.push_back(input.ConsumeIntegralInRange<int32_t>(-1, 160));
    geometry_msgs::msg::Pose pose;
    FillPose(input, &pose);
    message->poses.push_back(pose);
    message->distances.push_back(input.ConsumeBool() ? Number(input) :
      input.ConsumeFloatingPointInRange(0.0, 5.0));
  }
  std::deque<MoveToGrab::Response> answers;
  for (size_t i = 0; i <= kMostId; ++i) {
    MoveToGrab::Response answer;
    answer.flag = input.ConsumeIntegralInRange<int32_t>(-1, 2);
    FillPose(input, &answer.best_work_pose);
    answers.push_back(answer);
  }
  perception->SetAnswers(std::move(answers));

  const std::shared_ptr<task_center::WasteManager> wastes = task_center::g_waste_manager.Get();
  Check(wastes != nullptr);
  task_center::TopicSubManager::GetInstance()->topic_sub_detected_wastes->subCallBack(message);
  wastes->UpdateAllBestWorkPose();

  // Whatever perception said, every position and working pose kept is a pose.
  {
    std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
    for (const auto & entry : wastes->waste_dict_) {
      Check(UsableSpacePose(entry.second.waste_pose));
      Check(!entry.second.best_work_pose_updated_flag ||
        UsableSpacePose(entry.second.best_work_pose));
    }
  }
  wastes->Clear();
  return 0;
}
