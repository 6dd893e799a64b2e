#pragma once

// CDR encoding of generated messages as DDS carries them between ROS 2 processes: a 4-byte
// encapsulation header (00 01 00 00, little endian; 00 00 00 00 is big endian), then every field
// in declaration order, each primitive aligned to its size counted from after the header.
// A string is a uint32 length that counts its terminating NUL, the bytes and the NUL; a
// sequence is a uint32 count and its elements; a fixed array is its elements only.
//
// The reader never reads past the sample: a length or count larger than what is left refuses
// the sample.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rosidl_runtime_cpp/message_fields.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace rosidl_typesupport_cdr
{

constexpr size_t kEncapsulationSize = 4;

// Writes straight into a buffer sized by a first pass that only counts (null `data`), so a
// sample is encoded once into the memory it travels in.
class CdrWriter
{
public:
  // `data` holds at least SerializedSize bytes; null only counts.
  explicit CdrWriter(uint8_t * data)
  : data_(data)
  {
    const uint8_t header[kEncapsulationSize] = {0x00, 0x01, 0x00, 0x00};
    Put(header, kEncapsulationSize);
  }

  size_t size() const {return position_;}

  void Write(bool value)
  {
    const uint8_t byte = value ? 1 : 0;
    Put(&byte, 1);
  }

  template<typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  void Write(T value)
  {
    Align(sizeof(T));
    Put(&value, sizeof(T));
  }

  void Write(const std::string & value)
  {
    Write(static_cast<uint32_t>(value.size() + 1));
    Put(value.c_str(), value.size() + 1);
  }

  // As Fast CDR writes a wide string: character count without terminator, 4 bytes a character.
  void Write(const std::u16string & value)
  {
    Write(static_cast<uint32_t>(value.size()));
    for (char16_t c : value) {
      Write(static_cast<uint32_t>(c));
    }
  }

  template<typename T>
  void Write(const std::vector<T> & values)
  {
    Write(static_cast<uint32_t>(values.size()));
    WriteElements(values.data(), values.size());
  }

  void Write(const std::vector<bool> & values)
  {
    Write(static_cast<uint32_t>(values.size()));
    for (bool value : values) {
      Write(value);
    }
  }

  template<typename T, size_t N>
  void Write(const std::array<T, N> & values) {WriteElements(values.data(), N);}

  template<typename T, std::enable_if_t<rosidl_generator_traits::is_message<T>::value, int> = 0>
  void Write(const T & message)
  {
    rosidl_runtime_cpp::MessageFields<T>::Visit(
      message, [this](const char *, const auto & field) {
        Write(field);
        return true;
      });
  }

private:
  void Put(const void * bytes, size_t count)
  {
    if (data_ != nullptr) {
      std::memcpy(data_ + position_, bytes, count);
    }
    position_ += count;
  }

  void Align(size_t size)
  {
    size_t pad = (size - (position_ - kEncapsulationSize) % size) % size;
    if (data_ != nullptr) {
      std::memset(data_ + position_, 0, pad);
    }
    position_ += pad;
  }

  template<typename T>
  void WriteElements(const T * values, size_t count)
  {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (count == 0) {
        return;
      }
      Align(sizeof(T));
      Put(values, count * sizeof(T));
    } else {
      for (size_t i = 0; i < count; ++i) {
        Write(values[i]);
      }
    }
  }

  uint8_t * data_;
  size_t position_ = 0;
};

class CdrReader
{
public:
  // `data` starts with the encapsulation header. Check ok() before reading.
  CdrReader(const uint8_t * data, size_t size)
  : data_(data), size_(size)
  {
    if (size < kEncapsulationSize || data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
      error_ = size < kEncapsulationSize ? "sample shorter than its encapsulation header" :
        "unsupported encapsulation";
      return;
    }
    swap_ = data[1] == 0x00;
    position_ = kEncapsulationSize;
  }

  bool ok() const {return error_ == nullptr;}
  const char * error() const {return error_ ? error_ : "";}
  size_t remaining() const {return size_ - position_;}

  bool Read(bool & value)
  {
    uint8_t byte = 0;
    if (!Take(&byte, 1)) {
      return false;
    }
    value = byte != 0;
    return true;
  }

  template<typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  bool Read(T & value)
  {
    if (!Align(sizeof(T)) || !Take(&value, sizeof(T))) {
      return false;
    }
    if (swap_) {
      auto * bytes = reinterpret_cast<uint8_t *>(&value);
      for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
      }
    }
    return true;
  }

  bool Read(std::string & value)
  {
    uint32_t length = 0;
    if (!Read(length)) {
      return false;
    }
    if (length > remaining()) {
      return Fail("string length larger than the sample");
    }
    const char * begin = reinterpret_cast<const char *>(data_ + position_);
    size_t used = length;
    if (used > 0 && begin[used - 1] == '\0') {
      --used;
    }
    value.assign(begin, used);
    position_ += length;
    return true;
  }

  bool Read(std::u16string & value)
  {
    uint32_t length = 0;
    if (!Read(length)) {
      return false;
    }
    if (length > remaining() / 4) {
      return Fail("string length larger than the sample");
    }
    value.clear();
    value.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t c = 0;
      if (!Read(c)) {
        return false;
      }
      value.push_back(static_cast<char16_t>(c));
    }
    return true;
  }

  template<typename T>
  bool Read(std::vector<T> & values)
  {
    uint32_t count = 0;
    if (!Read(count)) {
      return false;
    }
    // Every element takes at least one byte.
    if (count > remaining()) {
      return Fail("sequence length larger than the sample");
    }
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (count > 0 && !Align(sizeof(T))) {
        return false;
      }
      if (static_cast<size_t>(count) * sizeof(T) > remaining()) {
        return Fail("sequence length larger than the sample");
      }
      if constexpr (sizeof(T) == 1) {
        // Bytes (images, clouds) are copied once, without zero-filling them first.
        const auto * begin = reinterpret_cast<const T *>(data_ + position_);
        values.assign(begin, begin + count);
        position_ += count;
        return true;
      } else {
        values.resize(count);
        return count == 0 ||
               (Take(values.data(), count * sizeof(T)) && SwapAll(values.data(), count));
      }
    } else {
      values.clear();
      values.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        T element{};
        if (!Read(element)) {
          return false;
        }
        values.push_back(std::move(element));
      }
      return true;
    }
  }

  template<typename T, size_t N>
  bool Read(std::array<T, N> & values)
  {
    for (auto & value : values) {
      if (!Read(value)) {
        return false;
      }
    }
    return true;
  }

  template<typename T, std::enable_if_t<rosidl_generator_traits::is_message<T>::value, int> = 0>
  bool Read(T & message)
  {
    return rosidl_runtime_cpp::MessageFields<T>::Visit(
      message, [this](const char *, auto & field) {return Read(field);});
  }

private:
  bool Fail(const char * error)
  {
    if (!error_) {
      error_ = error;
    }
    return false;
  }

  bool Align(size_t size)
  {
    size_t offset = position_ - kEncapsulationSize;
    size_t pad = (size - offset % size) % size;
    if (pad > remaining()) {
      return Fail("sample truncated");
    }
    position_ += pad;
    return true;
  }

  bool Take(void * out, size_t count)
  {
    if (count > remaining()) {
      return Fail("sample truncated");
    }
    std::memcpy(out, data_ + position_, count);
    position_ += count;
    return true;
  }

  template<typename T>
  bool SwapAll(T * values, size_t count)
  {
    if (swap_ && sizeof(T) > 1) {
      for (size_t i = 0; i < count; ++i) {
        auto * bytes = reinterpret_cast<uint8_t *>(values + i);
        for (size_t j = 0; j < sizeof(T) / 2; ++j) {
          std::swap(bytes[j], bytes[sizeof(T) - 1 - j]);
        }
      }
    }
    return true;
  }

  const uint8_t * data_;
  size_t size_;
  size_t position_ = 0;
  bool swap_ = false;
  const char * error_ = nullptr;
};

// Bytes the encoding of `message` takes, header included.
template<typename T>
size_t SerializedSize(const T & message)
{
  CdrWriter counter(nullptr);
  counter.Write(message);
  return counter.size();
}

// Encodes into `data`, which holds SerializedSize(message) bytes; returns that size.
template<typename T>
size_t SerializeInto(const T & message, uint8_t * data)
{
  CdrWriter writer(data);
  writer.Write(message);
  return writer.size();
}

template<typename T>
void Serialize(const T & message, std::vector<uint8_t> & out)
{
  out.resize(SerializedSize(message));
  SerializeInto(message, out.data());
}

// False (with the reason in `error`) for a malformed or truncated sample; `message` is then
// unspecified. Bytes after the last field are allowed (padding to a multiple of 4).
template<typename T>
bool Deserialize(const uint8_t * data, size_t size, T & message, std::string * error = nullptr)
{
  CdrReader reader(data, size);
  if (reader.ok() && reader.Read(message)) {
    return true;
  }
  if (error) {
    *error = reader.error();
  }
  return false;
}

}  // namespace rosidl_typesupport_cdr
