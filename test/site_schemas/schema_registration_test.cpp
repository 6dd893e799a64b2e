// Every schema file of the system, and the published ones they import, is in the generated pool
// before any code refers to its messages.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::DescriptorPool;

// Names are given as the .proto files import one another, relative to the schema root, because the
// pool matches the exact string a file was registered under. A different prefix, such as
// "proto/utils/uuid.proto", would not be found. The list is the input of the first test below, so
// a new schema file is covered only once it is added here.
const std::vector<std::string> kOwnFiles = {
    "cloud/lift_system_cloud.proto",    "cloud/operate_poi.proto",
    "cloud/operate_zone.proto",         "cloud/robot_api_server.proto",
    "cloud/robot_tunnel.proto",         "cloud/task_manage.proto",
    "cloud/task_types.proto",           "cloud/trash_types.proto",
    "cloud/version_types.proto",        "cloud/device_info.proto",
    "cloud/map_types.proto",            "robot/base_station_cloud.proto",
    "robot/base_station_common.proto",  "robot/base_station_manager.proto",
    "robot/base_station_mqtt.proto",    "robot/cleaning_component.proto",
    "robot/data_center.proto",          "robot/inner_task_center.proto",
    "robot/motor_data.proto",           "robot/pose.proto",
    "robot/robot.proto",                "robot/sensor_data.proto",
    "robot/task_center.proto",          "robot/temporary_docking_point.proto",
    "utils/address.proto",              "utils/uuid.proto",
};

// These are imported by the schemas rather than written for them. They must be registered too,
// since a generated file can only be built in the pool when all its dependencies are there.
const std::vector<std::string> kPublishedFiles = {
    "google/api/annotations.proto",
    "google/api/http.proto",
    "google/protobuf/descriptor.proto",
    "google/protobuf/timestamp.proto",
    "google/protobuf/empty.proto",
    "google/protobuf/field_mask.proto",
    "options/gorm.proto",
    "atlas/query/v1/collection_operators.proto",
    "protoc-gen-openapiv2/options/annotations.proto",
    "protoc-gen-openapiv2/options/openapiv2.proto",
};

TEST(SchemaRegistration, OwnFilesAreInTheGeneratedPool) {
  // Fixes the length of the list, so that dropping an entry by accident fails here instead of
  // silently checking one file less. Adding a schema means changing this number as well.
  ASSERT_EQ(kOwnFiles.size(), 26u);
  for (const auto& name : kOwnFiles) {
    // EXPECT rather than ASSERT lets the loop go on, so one run names all the absent files.
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
  }
}

TEST(SchemaRegistration, PublishedImportsAreInTheGeneratedPool) {
  for (const auto& name : kPublishedFiles) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
  }
}

// Messages are found by full name, as the JSON conversion needs, without a generated class
// having been touched first.
TEST(SchemaRegistration, SiteMessagesAreFoundByName) {
  // The names are package-qualified and have no leading dot. The package need not resemble the
  // file path: robot/base_station_mqtt.proto declares velkaron_base_station_mqtt.
  for (const char* name : {"velkaron_base_station_mqtt.StationReport",
                           "velkaron_base_station_manager.AllocBaseStationReq",
                           "velkaron_temporary_docking_point.AllocTdpReq",
                           "lift_system_cloud.GetLiftRsp", "task_manage.TaskDataManageReq",
                           "robot_api_server.AddMsgRemindReq", "robot_tunnel.Tunnel",
                           "utils.PeerAddress"}) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindMessageTypeByName(name), nullptr) << name;
  }
}

struct FileShape {
  const char* file;
  const char* package;
  // Counts top-level messages of this one file. Nested messages, and those of imported files, are
  // not included; the same holds for the enums below.
  int messages;
  int enums;
  int services;
};

TEST(SchemaRegistration, SiteAndCloudFilesHaveTheirShape) {
  // Several files may share a package: four of these rows have robot_api_server. Its 82 messages
  // are therefore those of cloud/robot_api_server.proto alone, and moving one of them to
  // cloud/task_types.proto changes two rows.
  const FileShape shapes[] = {
      {"robot/base_station_common.proto", "velkaron_base_station_common", 5, 1, 0},
      {"robot/base_station_cloud.proto", "velkaron_base_station_cloud", 9, 0, 1},
      {"robot/base_station_mqtt.proto", "velkaron_base_station_mqtt", 17, 7, 0},
      {"robot/base_station_manager.proto", "velkaron_base_station_manager", 8, 1, 1},
      {"robot/temporary_docking_point.proto", "velkaron_temporary_docking_point", 10, 0, 1},
      {"utils/address.proto", "utils", 4, 0, 0},
      {"cloud/task_manage.proto", "task_manage", 7, 2, 1},
      {"cloud/lift_system_cloud.proto", "lift_system_cloud", 26, 5, 1},
      {"cloud/robot_api_server.proto", "robot_api_server", 82, 3, 1},
      {"cloud/task_types.proto", "robot_api_server", 2, 0, 0},
      {"cloud/trash_types.proto", "robot_api_server", 3, 0, 0},
      {"cloud/version_types.proto", "robot_api_server", 3, 3, 0},
      {"cloud/device_info.proto", "device_info", 0, 2, 0},
      {"cloud/robot_tunnel.proto", "robot_tunnel", 11, 1, 1},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.file);
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(s.file);
    // The pointer is dereferenced below, so a missing file has to end the test here; later rows
    // are then not checked.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), s.package);
    // The syntax decides what goes on the wire: in proto3 a plain scalar field holding zero is
    // left out.
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->message_type_count(), s.messages);
    EXPECT_EQ(file->enum_type_count(), s.enums);
    EXPECT_EQ(file->service_count(), s.services);
  }
}

// The comparison is of whole vectors, so an added, removed or merely swapped import fails it.
TEST(SchemaRegistration, RobotApiImportsInDeclarationOrder) {
  const auto* file =
      DescriptorPool::generated_pool()->FindFileByName("cloud/robot_api_server.proto");
  ASSERT_NE(file, nullptr);
  const std::vector<std::string> expected = {
      "cloud/map_types.proto",         "cloud/version_types.proto",
      "cloud/task_types.proto",        "cloud/trash_types.proto",
      "robot/pose.proto",              "robot/base_station_cloud.proto",
      "google/protobuf/empty.proto",   "google/api/annotations.proto",
      "utils/uuid.proto",              "cloud/robot_tunnel.proto",
      "cloud/device_info.proto",       "robot/base_station_manager.proto"};
  std::vector<std::string> actual;
  // Only direct imports are listed, in the order of the import statements; what those files import
  // in turn does not appear.
  for (int i = 0; i < file->dependency_count(); ++i) actual.push_back(file->dependency(i)->name());
  EXPECT_EQ(actual, expected);
}

}  // namespace
