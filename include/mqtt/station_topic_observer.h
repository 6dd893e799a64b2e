#ifndef MQTT_STATION_TOPIC_OBSERVER_H
#define MQTT_STATION_TOPIC_OBSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mqtt/observer.h"
#include "mqtt/open_exchanges.h"
#include "robot/base_station_mqtt.pb.h"

namespace task_center
{

// Reply state of a station observer.
enum StationReplyState : int
{
  kReplyWaiting = 0,
  kReplyUndecodable = 1,
  kReplyParsed = 2,
};

// Takes its station's "preWaterRequestRe" replies that answer an open preparation of the visit
// (`exchanges`; every reply on the topic when empty). The response is shared with the creator,
// so a delivery still under way when the creator lets go writes into live memory.
class PrepareDisinfectantObserver : public observer::Observer
{
public:
  PrepareDisinfectantObserver(
    std::shared_ptr<velkaron_base_station_mqtt::PrepareDisinfectantRsp> response,
    const std::string & station_id,
    std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges = nullptr);

  void MessageArrived(mqtt::const_message_ptr message) override;
  int State();
  // Waits for the next reply again (the one taken is the creator's).
  void ResetState();
  std::mutex & Mutex() {return mutex_;}

private:
  std::mutex mutex_;
  std::atomic<int> state_{kReplyWaiting};
  std::shared_ptr<velkaron_base_station_mqtt::PrepareDisinfectantRsp> response_;
  const std::string reply_topic_;
  const std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges_;
};

// Takes its station's "checkStationRe" replies that answer an open check of the visit; only a
// water-ready reply changes its state.
class StationCheckWaterObserver : public observer::Observer
{
public:
  StationCheckWaterObserver(
    std::shared_ptr<velkaron_base_station_mqtt::StationCheckRsp> response,
    const std::string & station_id,
    std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges = nullptr);

  void MessageArrived(mqtt::const_message_ptr message) override;
  int State();
  // Whole seconds since the epoch: creation, then the accepted reply.
  int64_t ReplyTime();
  // Forgets a stored reply that did not say ready; the next one is waited for.
  void ResetState();
  std::mutex & Mutex() {return mutex_;}

private:
  std::mutex mutex_;
  int state_ = kReplyWaiting;
  std::shared_ptr<velkaron_base_station_mqtt::StationCheckRsp> response_;
  int64_t reply_time_;
  const std::string reply_topic_;
  const std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges_;
};

}  // namespace task_center

#endif  // MQTT_STATION_TOPIC_OBSERVER_H
