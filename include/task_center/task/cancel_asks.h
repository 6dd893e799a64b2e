#ifndef TASK_CENTER_TASK_CANCEL_ASKS_H
#define TASK_CENTER_TASK_CANCEL_ASKS_H

#include <cstdint>

namespace task_center
{

// The cancels asked of a goal being stopped, numbered as they go out; each answer carries the
// number of its ask. An ask sent without waiting leaves an answer awaited until the answer to the
// newest ask comes: a late answer to an earlier one counts for what it says, but the newest is
// still awaited. Not thread-safe: its owner guards it with its own lock.
class CancelAsks
{
public:
  // A cancel goes out; returns its number. `awaited`: sent without waiting, its answer is
  // awaited; an ask whose answer is read where it is sent leaves an earlier ask awaited as it is.
  uint64_t Sent(bool awaited)
  {
    awaited_ = awaited_ || awaited;
    return ++newest_;
  }

  // The answer to ask number `ask` came; 0 is no ask of these (another's).
  void Answered(uint64_t ask)
  {
    if (ask != 0 && ask == newest_) {
      awaited_ = false;
    }
  }

  // A new stop begins: no answer is awaited; the numbers go on, so a late answer to an ask of
  // the stop before never counts as one to an ask of the new one.
  void NoneAwaited() {awaited_ = false;}

  // The answer to the newest ask sent without waiting has not come.
  bool Awaited() const {return awaited_;}

  // The number of the newest ask; 0 before any.
  uint64_t Newest() const {return newest_;}

private:
  uint64_t newest_ = 0;
  bool awaited_ = false;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CANCEL_ASKS_H
