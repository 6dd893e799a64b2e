#ifndef SENSOR_DETECTION_SENSOR_DATA_H
#define SENSOR_DETECTION_SENSOR_DATA_H

#include <functional>
#include <memory>

#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/laser_scan.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/u_int16_multi_array.hpp>

namespace sensor_detection
{

// One sample of a sensor: exactly the field of the sensor's data type is set.
struct SensorData
{
  std::shared_ptr<sensor_msgs::msg::LaserScan> laser;
  std::shared_ptr<sensor_msgs::msg::PointCloud2> pcl;
  std::shared_ptr<std_msgs::msg::UInt16MultiArray> uint16_array;
  std::shared_ptr<sensor_msgs::msg::Image> image;
};

using SensorDataCallback = std::function<void (const std::shared_ptr<SensorData> &)>;

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DATA_H
