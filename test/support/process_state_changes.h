// The one fixture step of a test that changes what the whole process keeps (an instance a
// process-wide holder hands out, a value any other step may add): each change is made now and
// put back as it was when the step ends (a fixture's member at its tear-down, a test's local at
// its end), whether the test passed or failed, newest change first.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common_util/instance_holder.h"

namespace velkaron_test
{

class ProcessStateChanges
{
public:
  ProcessStateChanges() = default;
  ProcessStateChanges(const ProcessStateChanges &) = delete;
  ProcessStateChanges & operator=(const ProcessStateChanges &) = delete;
  ~ProcessStateChanges() {Restore();}

  // What `holder` hands out now comes back when the step ends, whatever a node the test runs
  // puts there meanwhile.
  template<class T>
  void Keep(common_util::InstanceHolder<T> & holder)
  {
    undo_.emplace_back([&holder, before = holder.Get()] {holder.Set(before);});
  }

  // `holder` hands out `instance` until the step ends.
  template<class T>
  void Put(common_util::InstanceHolder<T> & holder, std::shared_ptr<T> instance)
  {
    Keep(holder);
    holder.Set(std::move(instance));
  }

  // Puts everything back now, newest first.
  void Restore()
  {
    while (!undo_.empty()) {
      undo_.back()();
      undo_.pop_back();
    }
  }

protected:
  // Runs `undo` when the step ends, before what was added earlier.
  void Undo(std::function<void()> undo) {undo_.push_back(std::move(undo));}

private:
  std::vector<std::function<void()>> undo_;
};

}  // namespace velkaron_test
