#ifndef MQTT_LINK_UP_SILENCE_H
#define MQTT_LINK_UP_SILENCE_H

#include "common_util/steady_clock.h"

namespace velkaron_mqtt
{

// How long a station has left a robot's requests unanswered, counted only while the broker link
// is up: a station cannot answer through an outage, which the sends' own rule (SendJudge) judges.
// Not thread-safe.
class LinkUpSilence
{
public:
  using TimePoint = common_util::SteadyClock::TimePoint;
  using Duration = common_util::SteadyClock::Duration;

  // Counts from `now`, nothing heard yet.
  void Start(TimePoint now)
  {
    counting_ = true;
    silent_for_ = Duration::zero();
    looked_at_ = now;
    started_ = now;
  }
  // Counts no more until started again.
  void Stop() {counting_ = false;}
  bool Counting() const {return counting_;}
  // The station spoke at `now`: its silence begins again.
  void Heard(TimePoint now)
  {
    silent_for_ = Duration::zero();
    looked_at_ = now;
  }
  // The silence up to `now`; the time since the last look counts when the link is up.
  Duration Look(TimePoint now, bool link_up)
  {
    if (counting_ && link_up) {
      silent_for_ += now - looked_at_;
    }
    looked_at_ = now;
    return silent_for_;
  }
  // Time since the count started, the link up or not.
  Duration SinceStart(TimePoint now) const {return now - started_;}

private:
  bool counting_ = false;
  Duration silent_for_{};
  TimePoint looked_at_{};
  TimePoint started_{};
};

}  // namespace velkaron_mqtt

#endif  // MQTT_LINK_UP_SILENCE_H
