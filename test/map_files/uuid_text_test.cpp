/*
 * Checks the text forms of identifiers, which also serve as file names in the map directory.
 * FormatUuid decides by length: 16 raw bytes become hexadecimal, 32 characters get dashes, 36 pass
 * unchanged and the other lengths tested give an empty text. New message ids are checked for their
 * layout and for being distinct, and robot ids for their grouping.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "map_files/uuid_text.h"

namespace {

using task_center::FormatRobotId;
using task_center::FormatUuid;
using task_center::NewMessageIdText;

TEST(FormatUuid, ByLength) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string raw16("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  // Letter case is not normalized for 32 characters, so two spellings of one id can give two
  // different texts. Content is not checked either: 36 times 'z' passes.
  const Row rows[] = {
      {"16 raw bytes", raw16, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {"16 raw bytes with high nibbles give lowercase",
       std::string("\xab\xcd\xef\xff\x10\x9a\x00\x80\x7f\x01\xfe\xdc\xba\x98\x76\x54", 16),
       "abcdefff-109a-0080-7f01-fedcba987654"},
      {"32 characters, same name as the raw form", "000102030405060708090a0b0c0d0e0f",
       "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {"32 characters keep upper case", "000102030405060708090A0B0C0D0E0F", "00010203-0405-0607-0809-0A0B0C0D0E0F"},
      {"36 characters unchanged", "00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {"36 characters unchanged even when malformed", std::string(36, 'z'), std::string(36, 'z')},
      {"0 bytes", "", ""},
      {"15 bytes", std::string(15, 'a'), ""},
      {"17 bytes", std::string(17, 'a'), ""},
      {"20 bytes", std::string(20, '\x01'), ""},
      {"35 bytes", std::string(35, 'a'), ""},
      {"37 bytes", std::string(37, 'a'), ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FormatUuid(row.bytes), row.text) << row.name;
  }
}

TEST(NewMessageIdText, IsAVersion4IdInLowercase) {
  const std::string id = NewMessageIdText();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 characters, which puts the dashes at these indexes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      // The casts matter because these functions are undefined for negative char values.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])))
          << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;
  // The variant bits of a version 4 id are 10, so this digit is one of 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(NewMessageIdText, EachCallGivesANewId) {
  // A set drops duplicates, so a repeated id would leave fewer than 100 entries.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(NewMessageIdText());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(FormatRobotId, GroupsTheHardwareId) {
  // Dashes follow characters 8, 12, 16 and 20, and the rest forms the last group whatever its
  // length: 34 characters leave 14 for it.
  EXPECT_EQ(FormatRobotId("0123456789ABCDEFabcdef0123456789"), "01234567-89AB-CDEF-abcd-ef0123456789");
  EXPECT_EQ(FormatRobotId("0123456789abcdef01234567"), "01234567-89ab-cdef-0123-4567");  // 24: last group of 4
  EXPECT_EQ(FormatRobotId("0123456789abcdef0123456789abcdefXY"), "01234567-89ab-cdef-0123-456789abcdefXY");
  // Shorter than 21 characters: only as many groups as the id fills, no trailing '-'.
  EXPECT_EQ(FormatRobotId("0123456789abcdef0123"), "01234567-89ab-cdef-0123");
  EXPECT_EQ(FormatRobotId("0123456789"), "01234567-89");
  EXPECT_EQ(FormatRobotId("01234567"), "01234567");
  EXPECT_EQ(FormatRobotId(""), "");
}

}  // namespace
