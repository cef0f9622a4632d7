// The byte reader and writer that every format goes through.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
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

// Each integer read takes its whole field or nothing: every proper prefix of a field fails and
// leaves the cursor after the byte read before it.
TEST(ByteReaderTest, IntegersReadWholeFieldsOnly) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> field;
    std::function<bool(ByteReader&, std::uint64_t*)> read;
    std::uint64_t value;
  };
  const Row rows[] = {
      {"one byte",
       {0xA5},
       [](ByteReader& reader, std::uint64_t* value) {
         std::uint8_t read = 0;
         const bool ok = reader.ReadU8(&read);
         *value = read;
         return ok;
       },
       0xA5},
      {"16 bits",
       {0x02, 0x01},
       [](ByteReader& reader, std::uint64_t* value) {
         std::uint16_t read = 0;
         const bool ok = reader.ReadU16LE(&read);
         *value = read;
         return ok;
       },
       0x0102},
      {"32 bits",
       {0x04, 0x03, 0x02, 0x81},
       [](ByteReader& reader, std::uint64_t* value) {
         std::uint32_t read = 0;
         const bool ok = reader.ReadU32LE(&read);
         *value = read;
         return ok;
       },
       0x81020304},
      {"64 bits",
       {8, 7, 6, 5, 4, 3, 2, 0x81},
       [](ByteReader& reader, std::uint64_t* value) {
         std::uint64_t read = 0;
         const bool ok = reader.ReadU64LE(&read);
         *value = read;
         return ok;
       },
       0x8102030405060708},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> bytes = {0xEE};
    bytes.insert(bytes.end(), row.field.begin(), row.field.end());
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      ByteReader reader(std::span<const std::uint8_t>(bytes.data(), cut));
      ASSERT_TRUE(reader.Skip(1));
      std::uint64_t value = 0;
      EXPECT_FALSE(row.read(reader, &value));
      EXPECT_EQ(reader.offset(), 1u);
    }
    ByteReader reader(bytes);
    ASSERT_TRUE(reader.Skip(1));
    std::uint64_t value = 0;
    EXPECT_TRUE(row.read(reader, &value));
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

// A length-prefixed read takes the length and the bytes it counts, or nothing: where the length
// claims more than follows it, the cursor stays before the length.
TEST(ByteReaderTest, LengthPrefixedReadsTakeTheLengthAndItsBytesOrNothing) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;                // after one byte the reader has already read
    std::optional<std::vector<std::uint8_t>> view;  // what is read, none when the read fails
  };
  const Row rows[] = {
      {"three bytes", {3, 0, 0, 0, 'a', 'b', 'c'}, std::vector<std::uint8_t>{'a', 'b', 'c'}},
      {"no bytes", {0, 0, 0, 0}, std::vector<std::uint8_t>{}},
      {"bytes after them stay", {1, 0, 0, 0, 'a', 'b'}, std::vector<std::uint8_t>{'a'}},
      {"a length one past the end", {4, 0, 0, 0, 'a', 'b', 'c'}, std::nullopt},
      {"a length whose last byte is set", {3, 0, 0, 1, 'a', 'b', 'c'}, std::nullopt},
      {"the largest length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, std::nullopt},
      {"a length cut short", {3, 0, 0}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> bytes = {0xEE};
    bytes.insert(bytes.end(), row.bytes.begin(), row.bytes.end());
    ByteReader reader(bytes);
    ASSERT_TRUE(reader.Skip(1));
    const std::uint8_t untouched[] = {0x55};
    std::span<const std::uint8_t> view(untouched);
    ASSERT_EQ(reader.ReadU32LEPrefixed(&view), row.view.has_value());
    if (row.view) {
      EXPECT_EQ(std::vector<std::uint8_t>(view.begin(), view.end()), *row.view);
      EXPECT_EQ(reader.offset(), 1 + 4 + row.view->size());
      continue;
    }
    EXPECT_EQ(view.data(), untouched);
    EXPECT_EQ(reader.offset(), 1u);
    // Nothing was read: the length is still there to read.
    std::uint32_t length = 0;
    EXPECT_EQ(reader.ReadU32LE(&length), row.bytes.size() >= 4);
  }

  // Every proper prefix of a sound field fails the same way.
  const std::vector<std::uint8_t> field = {0xEE, 3, 0, 0, 0, 'a', 'b', 'c'};
  for (std::size_t cut = 1; cut < field.size(); ++cut) {
    SCOPED_TRACE(cut);
    ByteReader reader(std::span<const std::uint8_t>(field.data(), cut));
    ASSERT_TRUE(reader.Skip(1));
    std::span<const std::uint8_t> view;
    EXPECT_FALSE(reader.ReadU32LEPrefixed(&view));
    EXPECT_EQ(reader.offset(), 1u);
  }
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

TEST(ByteWriterTest, WritesSingleBytes) {
  std::array<std::uint8_t, 2> bytes{};
  ByteWriter writer(bytes);
  writer.WriteU8(0x81);
  writer.WriteU8(0);
  EXPECT_TRUE(writer.ok());
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 2>{0x81, 0}));
  writer.WriteU8(1);  // no room left
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.written(), 2u);
}

// A length-prefixed write stores the length in its width, little-endian, then the bytes; one that
// does not fit, or whose length the width cannot count, writes nothing and is sticky.
TEST(ByteWriterTest, LengthPrefixedWritesAreWholeOrNothing) {
  struct Row {
    const char* what;
    std::function<void(ByteWriter&, std::span<const std::uint8_t>)> write;
    std::vector<std::uint8_t> lengthOfThree;
    std::optional<std::size_t> tooLong;  // the shortest data the width cannot count, where a test can hold it
  };
  const Row rows[] = {
      {"one-byte length", [](ByteWriter& w, std::span<const std::uint8_t> d) { w.WriteU8Prefixed(d); }, {3}, 0x100},
      {"16-bit length",
       [](ByteWriter& w, std::span<const std::uint8_t> d) { w.WriteU16LEPrefixed(d); },
       {3, 0},
       0x10000},
      {"32-bit length",
       [](ByteWriter& w, std::span<const std::uint8_t> d) { w.WriteU32LEPrefixed(d); },
       {3, 0, 0, 0},
       std::nullopt},
  };
  const std::vector<std::uint8_t> data = {'a', 'b', 'c'};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> expected = {0xEE};
    expected.insert(expected.end(), row.lengthOfThree.begin(), row.lengthOfThree.end());
    expected.insert(expected.end(), data.begin(), data.end());

    std::vector<std::uint8_t> exact(expected.size());
    ByteWriter writer(exact);
    writer.WriteU8(0xEE);
    row.write(writer, data);
    EXPECT_TRUE(writer.ok());
    EXPECT_EQ(exact, expected);

    std::vector<std::uint8_t> empty(1 + row.lengthOfThree.size(), 0x55);
    ByteWriter emptyWriter(empty);
    emptyWriter.WriteU8(0xEE);
    row.write(emptyWriter, {});
    EXPECT_TRUE(emptyWriter.ok());
    EXPECT_EQ(emptyWriter.written(), empty.size());
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 1, empty.end()),
              std::vector<std::uint8_t>(row.lengthOfThree.size(), 0));

    // One byte short of the length and the data: not even the length is written.
    std::vector<std::uint8_t> cramped(expected.size() - 1, 0x55);
    ByteWriter crampedWriter(cramped);
    crampedWriter.WriteU8(0xEE);
    row.write(crampedWriter, data);
    EXPECT_FALSE(crampedWriter.ok());
    EXPECT_EQ(crampedWriter.written(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(cramped.begin() + 1, cramped.end()),
              std::vector<std::uint8_t>(cramped.size() - 1, 0x55));
    crampedWriter.WriteU8(0);  // would fit, but the error is sticky
    EXPECT_EQ(crampedWriter.written(), 1u);

    if (row.tooLong) {
      const std::vector<std::uint8_t> longData(*row.tooLong, 'x');
      std::vector<std::uint8_t> roomy(longData.size() + 8);
      ByteWriter roomyWriter(roomy);
      row.write(roomyWriter, longData);
      EXPECT_FALSE(roomyWriter.ok());
      EXPECT_EQ(roomyWriter.written(), 0u);
      ByteWriter longestWriter(roomy);
      row.write(longestWriter, std::span<const std::uint8_t>(longData.data(), longData.size() - 1));
      EXPECT_TRUE(longestWriter.ok());
      EXPECT_EQ(longestWriter.written(), row.lengthOfThree.size() + longData.size() - 1);
    }
  }
}

}  // namespace
}  // namespace karvelin
