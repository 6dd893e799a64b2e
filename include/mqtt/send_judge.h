#ifndef MQTT_SEND_JUDGE_H
#define MQTT_SEND_JUDGE_H

#include <chrono>
#include <cstdint>

#include "common_util/steady_clock.h"
#include "robot/base_station_common.pb.h"

class MqttClient;

namespace velkaron_mqtt
{

// What becomes of a station exchange whose request was just handed to the client.
enum class SendVerdict
{
  SENT,    // the request left the robot
  RETRY,   // it did not, but the visit's patience lasts: send it again at the next turn
  FAILED,  // it did not and will not: the exchange has failed
};

// The one rule by which every station exchange of a visit (its in-station line, its check-in,
// its water preparation) takes a send that did not leave the robot: while the broker link is
// down (a reconnect takes the library 10-30 s) the request is sent again at the exchange's next
// turn until the link has been away for the patience; a request that could not be formed fails at
// once, one that failed twice in a row with the link up fails then. One judge per exchange; not
// thread-safe.
class SendJudge
{
public:
  using TimePoint = common_util::SteadyClock::TimePoint;

  explicit SendJudge(std::chrono::seconds patience = VisitPatience()) : patience_(patience) {}

  // `status` is the send status of the client's Stub (0 sent, 1 not sent, 2 no JSON form).
  SendVerdict Judge(
    velkaron_base_station_common::EnumErrCode status, const MqttClient & client, TimePoint now);
  // `links_made`: the client's LinksMade(); a link made again since the last failure ends the
  // outage that failure met, and the next failure begins a new one. Twice the patience since the
  // first failed send ends the retries however often the link came back.
  SendVerdict Judge(bool sent, bool link_up, uint64_t links_made, TimePoint now);

  void SetPatience(std::chrono::seconds patience) {patience_ = patience;}
  // Forgets the failures so far: the next one is the first.
  void Reset();
  // How long a visit rides out a broker outage: as long as it waits for a silent station.
  static std::chrono::seconds VisitPatience();

private:
  std::chrono::seconds patience_;
  bool failing_ = false;
  bool failed_with_link_up_ = false;
  // The first failed send since the last that went out, and the first of the outage under way.
  TimePoint first_unsent_{};
  TimePoint first_failure_{};
  uint64_t links_at_first_failure_ = 0;
};

}  // namespace velkaron_mqtt

#endif  // MQTT_SEND_JUDGE_H
