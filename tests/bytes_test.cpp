// The byte reader and writer that every format goes through.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/bytes.h"

namespace karvelin {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianAndViews) {
  const std::array<std::uint8_t, 9> bytes = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
  ByteReader reader(bytes);
  std::uint16_t small = 0;
  std::uint32_t large = 0;
  std::span<const std::uint8_t> view;
  ASSERT_TRUE(reader.ReadU16LE(&small));
  ASSERT_TRUE(reader.ReadU32LE(&large));
  ASSERT_TRUE(reader.ReadView(2, &view));
  EXPECT_EQ(small, 0x1234);
  EXPECT_EQ(large, 0x12345678u);
  EXPECT_EQ(view[0], 0xAA);
  EXPECT_EQ(view[1], 0xBB);
  EXPECT_EQ(reader.remaining(), 1u);
}

TEST(ByteReaderTest, ReadsSixtyFourBitsLittleEndian) {
  const std::array<std::uint8_t, 15> bytes = {8, 7, 6, 5, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ByteReader reader(bytes);
  std::uint64_t value = 0;
  ASSERT_TRUE(reader.ReadU64LE(&value));
  EXPECT_EQ(value, 0x0102030405060708u);
  value = 42;
  EXPECT_FALSE(reader.ReadU64LE(&value));  // only 7 bytes left: nothing read
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(reader.remaining(), 7u);
}

TEST(ByteReaderTest, ShortReadsReadNothingAndKeepTheCursor) {
  const std::array<std::uint8_t, 3> bytes = {1, 2, 3};
  ByteReader reader(bytes);
  ASSERT_TRUE(reader.Skip(1));
  std::uint32_t large = 7;
  std::array<std::uint8_t, 3> out = {9, 9, 9};
  std::span<const std::uint8_t> view;
  EXPECT_FALSE(reader.ReadU32LE(&large));
  EXPECT_FALSE(reader.ReadBytes(out));
  EXPECT_FALSE(reader.ReadView(3, &view));
  EXPECT_FALSE(reader.Skip(3));
  EXPECT_EQ(large, 7u);
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{9, 9, 9}));
  EXPECT_EQ(reader.offset(), 1u);
  std::uint16_t small = 0;
  EXPECT_TRUE(reader.ReadU16LE(&small));
  EXPECT_EQ(small, 0x0302);
  EXPECT_FALSE(reader.ReadU16LE(&small));
}

TEST(ByteReaderTest, ExpectMovesPastExactlyTheExpectedBytes) {
  const std::array<std::uint8_t, 4> bytes = {'<', 'A', '>', 0};
  const std::array<std::uint8_t, 2> start = {'<', 'A'};
  struct Row {
    const char* what;
    std::vector<std::uint8_t> expected;
    std::size_t skipFirst;
    bool matches;
  };
  const Row rows[] = {
      {"the whole range", {'<', 'A', '>', 0}, 0, true},
      {"its first bytes", {'<', 'A'}, 0, true},
      {"bytes further on", {'>', 0}, 2, true},
      {"nothing", {}, 0, true},
      {"nothing at the end", {}, 4, true},
      {"one byte different", {'<', 'B'}, 0, false},
      {"the last byte different", {'<', 'A', '>', 1}, 0, false},
      {"more than remains", {'<', 'A', '>', 0, 0}, 0, false},
      {"more than remains, the rest equal", {'>', 0, 0}, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ByteReader reader(bytes);
    ASSERT_TRUE(reader.Skip(row.skipFirst));
    EXPECT_EQ(reader.Expect(row.expected), row.matches);
    EXPECT_EQ(reader.offset(), row.skipFirst + (row.matches ? row.expected.size() : 0));
  }

  // A failed expectation reads nothing: the same bytes are still there to read.
  ByteReader reader(bytes);
  ASSERT_FALSE(reader.Expect(std::array<std::uint8_t, 2>{'<', 'B'}));
  ASSERT_TRUE(reader.Expect(start));
  std::array<std::uint8_t, 2> rest{};
  ASSERT_TRUE(reader.ReadBytes(rest));
  EXPECT_EQ(rest, (std::array<std::uint8_t, 2>{'>', 0}));
}

TEST(ByteWriterTest, WritesLittleEndianAndStopsForGoodWhenFull) {
  std::array<std::uint8_t, 8> bytes{};
  ByteWriter writer(bytes);
  writer.WriteU16LE(0xBEEF);
  writer.WriteU32LE(0x01020304);
  EXPECT_TRUE(writer.ok());
  writer.WriteU32LE(0xFFFFFFFF);  // does not fit the two bytes left
  EXPECT_FALSE(writer.ok());
  writer.WriteZeros(1);  // would fit, but the error is sticky
  EXPECT_EQ(writer.written(), 6u);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01, 0, 0}));
}

TEST(ByteWriterTest, WritesSixtyFourBitsInBothOrders) {
  std::array<std::uint8_t, 16> bytes{};
  ByteWriter writer(bytes);
  writer.WriteU64BE(0x0102030405060708);
  writer.WriteU64LE(0x0102030405060708);
  EXPECT_TRUE(writer.ok());
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1}));
  writer.WriteU64BE(0);  // no room left
  EXPECT_FALSE(writer.ok());
}

}  // namespace
}  // namespace karvelin
