// Table-driven wire-format checks shared by every schema suite.
//
// A case names a message built in code and the exact bytes it must encode to; the check
// serialises, compares the bytes, parses them back and compares the message field by field.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkaron_test {

// "0A 02 72 31" (spaces optional) -> raw bytes. Throws on a malformed text so a typo in a
// table fails loudly instead of silently comparing against garbage.
inline std::string HexToBytes(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex digit");
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Raw bytes -> "0A 02 72 31".
inline std::string BytesToHex(std::string_view bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (i) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

struct ByteCase {
  std::string name;
  std::function<std::unique_ptr<google::protobuf::Message>()> make;
  std::string hex;  // expected encoding, "" for a message whose fields are all zero
};

// Builds a ByteCase from a lambda that fills a message of type M.
template <typename M>
ByteCase Case(std::string name, std::function<void(M&)> fill, std::string hex) {
  return ByteCase{std::move(name),
                  [fill] {
                    auto m = std::make_unique<M>();
                    fill(*m);
                    return std::unique_ptr<google::protobuf::Message>(std::move(m));
                  },
                  std::move(hex)};
}

// Encodes, compares bytes, decodes into a fresh instance and compares the messages.
inline void ExpectWire(const google::protobuf::Message& msg, std::string_view hex) {
  std::string bytes;
  ASSERT_TRUE(msg.SerializeToString(&bytes)) << msg.GetTypeName();
  EXPECT_EQ(BytesToHex(bytes), BytesToHex(HexToBytes(hex))) << msg.GetTypeName();
  std::unique_ptr<google::protobuf::Message> back(msg.New());
  ASSERT_TRUE(back->ParseFromString(HexToBytes(hex))) << msg.GetTypeName();
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(msg, *back))
      << "expected " << msg.ShortDebugString() << "\nparsed   " << back->ShortDebugString();
}

inline void RunByteTable(const std::vector<ByteCase>& table) {
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto msg = c.make();
    ExpectWire(*msg, c.hex);
  }
}

}  // namespace velkaron_test
