#ifndef MQTT_LINK_UP_SILENCE_H
#define MQTT_LINK_UP_SILENCE_H

#include <chrono>
#include <cstdint>

#include "common_util/steady_clock.h"

namespace velkaron_mqtt
{

// How long a station has left a robot's requests unanswered, counted only while the broker link
// is up: a station cannot answer through an outage, which the sends' own rule (SendJudge) judges.
// A link that keeps dropping pauses the count again and again, so twice the bound since the count
// began ends the wait all the same. Not thread-safe.
class LinkUpSilence
{
public:
  using TimePoint = common_util::SteadyClock::TimePoint;
  using Duration = common_util::SteadyClock::Duration;

  // Counts from `now`, when a request the station owes an answer left; `links_made`: the
  // client's LinksMade() now.
  void Start(TimePoint now, uint64_t links_made)
  {
    counting_ = true;
    silent_for_ = Duration::zero();
    looked_at_ = now;
    started_at_ = now;
    links_at_look_ = links_made;
  }
  // Counts no more until started again: the station has answered.
  void Stop() {counting_ = false;}
  bool Counting() const {return counting_;}
  // Nothing was asked of the station since the last look: its silence counts again from `now`,
  // while the time since the count began still bounds the wait (see Exceeds).
  void Resume(TimePoint now, uint64_t links_made)
  {
    silent_for_ = Duration::zero();
    looked_at_ = now;
    links_at_look_ = links_made;
  }
  // The silence up to `now`; the time since the last look counts when the link is up and was
  // not made again meanwhile (`links_made`: the client's LinksMade(); a link made again was away
  // for part of that time).
  Duration Look(TimePoint now, bool link_up, uint64_t links_made)
  {
    if (counting_ && link_up && links_made == links_at_look_) {
      silent_for_ += now - looked_at_;
    }
    looked_at_ = now;
    links_at_look_ = links_made;
    return silent_for_;
  }
  // Whether the station has been silent too long at `now`: for more than `bound` (whole seconds)
  // with the link up, or for more than twice `bound` since the count began, the link up or not.
  bool Exceeds(TimePoint now, bool link_up, uint64_t links_made, std::chrono::seconds bound)
  {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const Duration silent = Look(now, link_up, links_made);
    return counting_ && (duration_cast<seconds>(silent) > bound ||
           duration_cast<seconds>(now - started_at_) > 2 * bound);
  }

private:
  bool counting_ = false;
  Duration silent_for_{};
  TimePoint looked_at_{};
  TimePoint started_at_{};
  // The links made at the last look (or the start).
  uint64_t links_at_look_ = 0;
};

}  // namespace velkaron_mqtt

#endif  // MQTT_LINK_UP_SILENCE_H
