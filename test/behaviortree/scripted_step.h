// A test action whose answers are scripted per instance name and whose ticks and halts are counted.
#pragma once

#include <behaviortree_cpp_v3/bt_factory.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace velkaron_test
{

struct StepScript
{
  // Answers in order; the last one repeats.
  std::map<std::string, std::deque<BT::NodeStatus>> answers;
  std::map<std::string, int> ticks;
  std::map<std::string, int> halts;
};

class ScriptedStep : public BT::ActionNodeBase
{
public:
  ScriptedStep(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<StepScript> script)
  : BT::ActionNodeBase(name, config), script_(std::move(script)) {}

  static BT::PortsList providedPorts() {return {};}

  BT::NodeStatus tick() override
  {
    script_->ticks[name()]++;
    auto & answers = script_->answers[name()];
    const BT::NodeStatus answer = answers.empty() ? BT::NodeStatus::SUCCESS : answers.front();
    if (answers.size() > 1) {
      answers.pop_front();
    }
    return answer;
  }
  void halt() override {script_->halts[name()]++;}

private:
  std::shared_ptr<StepScript> script_;
};

}  // namespace velkaron_test
