// Process-wide constants whose values other code relies on.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "mqtt/mqtt_constants.h"
#include "robot/robot_constants.h"
#include "sensor_detection/sensor_detection_constants.h"
#include "support/environment_changes.h"
#include "task_center/map_id_holder.h"
#include "task_center/task_center_constants.h"

namespace
{

// The size together with the four lookups pins the whole table: a fifth name fails the test even
// if the known ones keep their numbers.
TEST(Constants, DataTypeNumbersMatchNamesExactly)
{
  EXPECT_EQ(4u, sensor_detection::DataTypeNumbers.size());
  EXPECT_EQ(0, sensor_detection::DataTypeNumbers.at("LaserScan"));
  EXPECT_EQ(1, sensor_detection::DataTypeNumbers.at("PointCloud2"));
  EXPECT_EQ(2, sensor_detection::DataTypeNumbers.at("UInt16Array"));
  EXPECT_EQ(3, sensor_detection::DataTypeNumbers.at("Image"));
  // Lookup is by exact name: other letter cases, a mere beginning and the empty name must all be
  // absent.
  for (const char * other : {"laserscan", "LASERSCAN", "Laser", ""}) {
    EXPECT_EQ(0u, sensor_detection::DataTypeNumbers.count(other)) << other;
  }
}

TEST(Constants, ScreenTablesAnswerOnlyTheirKeys)
{
  // These numbers lie near or between used ones and must have no entry; `count` asks without
  // inserting or throwing.
  for (int missing : {303, 304, 410, 411, 412, 502}) {
    EXPECT_EQ(0u, robot::ScreenTaskTexts.count(missing)) << missing;
  }
  EXPECT_EQ(25u, robot::ScreenTaskTexts.size());
  EXPECT_EQ(10u, robot::ScreenStatusTexts.size());
  // Status 2 is present with an empty text and a colour of its own, which differs from having no
  // entry.
  const auto & working = robot::ScreenStatusTexts.at(2);
  EXPECT_EQ("", working.text);
  EXPECT_EQ(57351, working.colour);
  EXPECT_EQ(robot::ScreenTaskTexts.at(4).text, robot::ScreenTaskTexts.at(5).text);
  EXPECT_EQ(robot::ScreenTaskTexts.at(400).text, robot::ScreenTaskTexts.at(405).text);
  EXPECT_EQ(248, robot::ScreenDirtyTankTexts.at(false).colour);
}

TEST(Constants, StationReplyTopicIsRequestTopicWithRe)
{
  const std::vector<std::pair<std::string, std::string>> pairs = {
    {StationTopicCheckStation, StationTopicCheckStationRe},
    {StationTopicDockState, StationTopicDockStateRe},
    {StationTopicPreWaterRequest, StationTopicPreWaterRequestRe},
    {StationTopicSupplyMaterialRequest, StationTopicSupplyMaterialRequestRe}};
  for (const auto & [request, reply] : pairs) {
    EXPECT_EQ(request + "Re", reply);
    // Equal first and last positions rule out a second placeholder. A topic without one would make
    // `boost::format` throw when it is given the argument below.
    EXPECT_EQ(request.find("%s"), request.rfind("%s")) << "one placeholder in " << request;
    const std::string formed = (boost::format(reply) % "bs7").str();
    // The part after the last slash must survive formatting unchanged, so the placeholder has to
    // stand in an earlier part of the topic.
    EXPECT_EQ(formed.substr(formed.rfind('/') + 1), reply.substr(reply.rfind('/') + 1));
  }
  EXPECT_EQ("clean_robot_station/bs7/stationReport",
    (boost::format(StationTopicStationReport) % "bs7").str());
}

// Feeding arguments changes a `boost::format` object, so each message needs its own copy of the
// shared constant. The second copy yields 5 and 6, which shows that using the first left no
// arguments behind.
TEST(Constants, MessageFormatsAreCopiedNotFed)
{
  boost::format copy(task_center::IllegalModelFormat);
  EXPECT_EQ("Input modelID 3 illegal, shoule be 4", (copy % 3 % 4).str());
  boost::format again(task_center::IllegalModelFormat);
  EXPECT_EQ("Input modelID 5 illegal, shoule be 6", (again % 5 % 6).str());
}

TEST(Constants, MqttPasswordComesFromTheEnvironmentWhenSet)
{
  velkaron_test::EnvironmentChanges environment;
  environment.Set(MqttPasswordEnv, "11112222");
  EXPECT_EQ("11112222", MqttPassword());
  // The default is checked by its form alone: eight characters, with no character other than a
  // decimal digit.
  EXPECT_EQ(8u, MqttPasswordDefault.size());
  EXPECT_EQ(std::string::npos, MqttPasswordDefault.find_first_not_of("0123456789"));
}

// Two writers keep storing 64 equal letters, one 'a' and the other 'b', while this thread reads. A
// read that overlapped a write would show up as a mixture or a wrong length.
TEST(Constants, CurrentMapIdIsReadWholeWhileRewritten)
{
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (const std::string * id : {&a, &b}) {
    // `id` is captured by value because the loop variable changes for the second writer; the
    // strings it points to outlive both threads.
    writers.emplace_back([id, &stop] {
        while (!stop) {
          task_center::CurrentMapId.Set(*id);
        }
      });
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string seen = task_center::CurrentMapId.Get();
    // Empty is accepted because a read may come before the first write.
    ASSERT_TRUE(seen.empty() || seen == a || seen == b) << seen;
  }
  // Must precede the joins, as the writers loop until they see it.
  stop = true;
  for (auto & writer : writers) {
    writer.join();
  }
}

}  // namespace
