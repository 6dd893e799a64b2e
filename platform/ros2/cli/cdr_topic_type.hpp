#ifndef ROS2_CLI__CDR_TOPIC_TYPE_HPP_
#define ROS2_CLI__CDR_TOPIC_TYPE_HPP_

// A Fast DDS topic type for one generated message type, samples in ROS 2's CDR encoding: for a
// plain DDS reader or writer of a ROS 2 topic outside the rclcpp layer ("ros_discovery_info").

#include <fastdds/dds/topic/TopicDataType.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "rclcpp/detail/transport.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"

namespace ros2_cli
{

template<typename T>
class CdrTopicType : public eprosima::fastdds::dds::TopicDataType
{
public:
  CdrTopicType()
  {
    setName(rclcpp::detail::DdsTypeName(rosidl_generator_traits::name<T>()).c_str());
    m_typeSize = 512;  // grown per sample by the history's reallocating memory
    m_isGetKeyDefined = false;
  }

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    const auto & message = *static_cast<const T *>(data);
    const size_t size = rosidl_typesupport_cdr::SerializedSize(message);
    if (size > payload->max_size) {
      return false;
    }
    rosidl_typesupport_cdr::SerializeInto(message, payload->data);
    payload->length = static_cast<uint32_t>(size);
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    return rosidl_typesupport_cdr::Deserialize(
      payload->data, payload->length, *static_cast<T *>(data));
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    const auto size = static_cast<uint32_t>(
      rosidl_typesupport_cdr::SerializedSize(*static_cast<const T *>(data)));
    return [size]() {return size;};
  }

  void * createData() override {return new T();}
  void deleteData(void * data) override {delete static_cast<T *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

}  // namespace ros2_cli

#endif  // ROS2_CLI__CDR_TOPIC_TYPE_HPP_
