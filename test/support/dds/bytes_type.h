// A Fast DDS type that carries a sample's bytes as they are, for peers outside our transport
// that write and take raw CDR: the wire tests' raw participant and the wire benchmark's baseline.
#pragma once

#include <fastdds/dds/topic/TopicDataType.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velkaron_test
{

using Bytes = std::vector<uint8_t>;

class BytesType : public eprosima::fastdds::dds::TopicDataType
{
public:
  explicit BytesType(const std::string & name)
  {
    setName(name.c_str());
    m_typeSize = 512;
    m_isGetKeyDefined = false;
  }
  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    const auto & bytes = *static_cast<Bytes *>(data);
    if (bytes.size() > payload->max_size) {
      return false;
    }
    if (!bytes.empty()) {  // an empty vector's data() may be null
      std::memcpy(payload->data, bytes.data(), bytes.size());
    }
    payload->length = static_cast<uint32_t>(bytes.size());
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    static_cast<Bytes *>(data)->assign(payload->data, payload->data + payload->length);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto size = static_cast<uint32_t>(static_cast<Bytes *>(data)->size());
    return [size]() {return size;};
  }
  void * createData() override {return new Bytes();}
  void deleteData(void * data) override {delete static_cast<Bytes *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

}  // namespace velkaron_test
