// Checks shared by the schema suites beside the byte tables: parse-only cases, byte-exact
// round trips of input the code cannot build (unknown fields and enum numbers), failures.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/proto/byte_table.h"

namespace schema_test {

using velkaron_test::BytesToHex;
using velkaron_test::HexToBytes;

// Parses `hex` into an M; a failed parse fails the test.
template <typename M>
M ParseHex(std::string_view hex) {
  M msg;
  EXPECT_TRUE(msg.ParseFromString(HexToBytes(hex))) << M::descriptor()->full_name() << " <- " << hex;
  return msg;
}

// Parsing `hex` and serializing again gives the same bytes.
template <typename M>
void ExpectRoundTrip(std::string_view hex) {
  M msg = ParseHex<M>(hex);
  std::string out;
  ASSERT_TRUE(msg.SerializeToString(&out));
  EXPECT_EQ(BytesToHex(out), BytesToHex(HexToBytes(hex))) << M::descriptor()->full_name();
}

template <typename M>
void ExpectParseFails(std::string_view hex) {
  M msg;
  EXPECT_FALSE(msg.ParseFromString(HexToBytes(hex))) << M::descriptor()->full_name() << " <- " << hex;
}

template <typename M>
std::string Serialize(const M& msg) {
  std::string out;
  EXPECT_TRUE(msg.SerializeToString(&out));
  return out;
}

// Adds an unknown varint field, which serialization writes after the known fields.
inline void AddUnknownVarint(google::protobuf::Message* msg, int number, uint64_t value) {
  msg->GetReflection()->MutableUnknownFields(msg)->AddVarint(number, value);
}

// Names of the messages of a schema file, in declaration order.
inline std::vector<std::string> MessageNames(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) names.push_back(file->message_type(i)->name());
  return names;
}

inline std::vector<std::string> EnumNames(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->enum_type_count(); ++i) names.push_back(file->enum_type(i)->name());
  return names;
}

// "name:number" of each field of a message, in declaration order.
inline std::vector<std::string> FieldList(const google::protobuf::Descriptor* msg) {
  std::vector<std::string> fields;
  for (int i = 0; i < msg->field_count(); ++i) {
    fields.push_back(msg->field(i)->name() + ":" + std::to_string(msg->field(i)->number()));
  }
  return fields;
}

inline const google::protobuf::FileDescriptor* FindFile(const std::string& name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

}  // namespace schema_test
