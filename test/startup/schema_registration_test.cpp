// Every schema of the system is known to the generated pool without any code naming it.
#include <cctype>
#include <string>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

namespace
{

// Takes a schema's file name as its parameter, so each missing schema fails as a test of its own.
class SchemaRegistration : public ::testing::TestWithParam<const char *> {};

// Generated code registers its schema at program start, provided its object file was linked in.
// The lookup returns null for an unknown name, so a schema that the linker left out is caught
// here.
TEST_P(SchemaRegistration, FileIsInTheGeneratedPool)
{
  EXPECT_NE(nullptr,
    google::protobuf::DescriptorPool::generated_pool()->FindFileByName(GetParam()));
}

// Each name must equal the path under which the schema was compiled, folders included. A new
// schema is checked only once it is listed here.
INSTANTIATE_TEST_SUITE_P(
  SystemAndImportedSchemas, SchemaRegistration,
  ::testing::Values(
    "cloud/lift_system_cloud.proto", "cloud/operate_poi.proto", "cloud/operate_zone.proto",
    "cloud/robot_api_server.proto", "cloud/robot_tunnel.proto", "cloud/task_manage.proto",
    "cloud/task_types.proto", "cloud/trash_types.proto", "cloud/version_types.proto",
    "cloud/device_info.proto", "cloud/map_types.proto", "robot/base_station_cloud.proto",
    "robot/base_station_common.proto", "robot/base_station_manager.proto",
    "robot/base_station_mqtt.proto", "robot/cleaning_component.proto",
    "robot/data_center.proto", "robot/inner_task_center.proto", "robot/motor_data.proto",
    "robot/pose.proto", "robot/robot.proto", "robot/sensor_data.proto",
    "robot/task_center.proto", "robot/temporary_docking_point.proto", "utils/address.proto",
    "utils/uuid.proto", "google/api/annotations.proto", "google/api/http.proto",
    "google/protobuf/descriptor.proto", "google/protobuf/timestamp.proto",
    "google/protobuf/empty.proto", "google/protobuf/field_mask.proto", "options/gorm.proto",
    "atlas/query/v1/collection_operators.proto",
    "protoc-gen-openapiv2/options/annotations.proto",
    "protoc-gen-openapiv2/options/openapiv2.proto"),
  [](const ::testing::TestParamInfo<const char *> & info) {
    // Test names may hold only letters, digits and underscores, so "utils/uuid.proto" becomes
    // "utils_uuid_proto". Two paths that differ only in replaced characters would collide.
    std::string name = info.param;
    for (char & c : name) {
      // The cast matters because `std::isalnum` is undefined for negative values, which a plain
      // `char` can have.
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        c = '_';
      }
    }
    return name;
  });

}  // namespace
