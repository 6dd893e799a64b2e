// Parse-side checks that the shared byte tables do not cover: inputs that re-encode differently
// (unpacked lists, repeated keys, unknown fields), inputs that must fail, and NaN values.
#pragma once

#include "support/proto/byte_table.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>

namespace site_schemas {

using velkaron_test::BytesToHex;
using velkaron_test::HexToBytes;

// -1 in an int32 or int64 field: ten varint bytes.
inline const std::string kMinusOne = "FF FF FF FF FF FF FF FF FF 01";

template <typename M>
std::string Encode(const M& msg) {
  std::string bytes;
  EXPECT_TRUE(msg.SerializeToString(&bytes));
  return BytesToHex(bytes);
}

// Parses `hex` into a fresh M (the parse must succeed) and returns it.
template <typename M>
M Parsed(const std::string& hex) {
  M msg;
  EXPECT_TRUE(msg.ParseFromString(HexToBytes(hex))) << M::descriptor()->full_name() << " <- " << hex;
  return msg;
}

template <typename M>
bool ParseFails(const std::string& hex) {
  M msg;
  return !msg.ParseFromString(HexToBytes(hex));
}

// Parses `in`, then expects the message to encode as `out`.
template <typename M>
void ExpectReencode(const std::string& in, const std::string& out) {
  SCOPED_TRACE(std::string(M::descriptor()->full_name()) + " <- " + in);
  M msg = Parsed<M>(in);
  EXPECT_EQ(Encode(msg), BytesToHex(HexToBytes(out)));
}

// Field numbers of a message in declaration order, with their names, as "1 name, 2 other".
inline std::string FieldList(const google::protobuf::Descriptor* d) {
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    if (i) out += ", ";
    out += std::to_string(d->field(i)->number()) + " " + d->field(i)->name();
  }
  return out;
}

}  // namespace site_schemas
