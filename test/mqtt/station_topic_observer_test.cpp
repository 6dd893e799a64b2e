#include "mqtt/station_topic_observer.h"

#include "mqtt/open_exchanges.h"
#include "mqtt_test_kit.h"

namespace velkaron_test {
namespace {

mqtt::const_message_ptr Message(const std::string& topic, const std::string& payload) {
  return mqtt::make_message(topic, payload);
}

TEST(StationTopicObserverTest, PrepareDisinfectantTakesOnlyItsStationsExactReplyTopic) {
  auto response = std::make_shared<velkaron_base_station_mqtt::PrepareDisinfectantRsp>();
  auto observer = std::make_shared<task_center::PrepareDisinfectantObserver>(response, "S1");
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe2", "{}"));
  observer->MessageArrived(Message("clean_robot_station/S1/xpreWaterRequestRe", "{}"));
  observer->MessageArrived(Message("clean_robot_station/S2/preWaterRequestRe", "{}"));
  EXPECT_EQ(observer->State(), task_center::kReplyWaiting);
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe",
                                   R"({"rsp_header":{"err_code":3,"err_msg":"m"}})"));
  EXPECT_EQ(observer->State(), task_center::kReplyParsed);
  EXPECT_EQ(response->rsp_header().err_code(), 3);
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe", R"({"x":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyUndecodable);
}

TEST(StationTopicObserverTest, WaterObserverChangesOnlyOnWaterReady) {
  auto response = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  auto observer = std::make_shared<task_center::StationCheckWaterObserver>(response, "S1");
  observer->MessageArrived(
      Message("clean_robot_station/S1/checkStationRe", R"({"check_type":0,"robot_check":1})"));
  observer->MessageArrived(
      Message("clean_robot_station/S2/checkStationRe", R"({"check_type":1,"robot_check":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyWaiting);
  observer->MessageArrived(
      Message("clean_robot_station/S1/checkStationRe", R"({"check_type":1,"robot_check":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyParsed);
  observer->MessageArrived(Message("clean_robot_station/S1/checkStationRe", "not json"));
  EXPECT_EQ(observer->State(), task_center::kReplyUndecodable);
}

// With the visit's book, a receiver takes a reply only when it answers an open exchange; every
// receiver asking about one message gets the same answer.
TEST(StationTopicObserverTest, ReceiversOfAVisitTakeOnlyRepliesItsRequestsAreOwed) {
  auto book = std::make_shared<velkaron_mqtt::OpenExchanges>();
  auto response = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  auto water = std::make_shared<task_center::StationCheckWaterObserver>(response, "S1", book);
  const std::string ready = R"({"check_type":1,"robot_check":1})";
  water->MessageArrived(Message("clean_robot_station/S1/checkStationRe", ready));
  EXPECT_EQ(water->State(), task_center::kReplyWaiting);  // nothing asked
  const auto id = velkaron_mqtt::CheckExchange("S1", velkaron_base_station_mqtt::ENUM_WATER_READY);
  book->Opened(id);
  const auto reply = Message("clean_robot_station/S1/checkStationRe", ready);
  EXPECT_EQ(book->Take(reply), velkaron_mqtt::OpenExchanges::Match::kOpen);
  water->MessageArrived(reply);  // the same message: the same answer
  EXPECT_EQ(water->State(), task_center::kReplyParsed);
  water->ResetState();
  water->MessageArrived(Message("clean_robot_station/S1/checkStationRe", ready));  // a duplicate
  EXPECT_EQ(water->State(), task_center::kReplyWaiting);
  EXPECT_EQ(book->Owed(id), 0u);
}

}  // namespace
}  // namespace velkaron_test
