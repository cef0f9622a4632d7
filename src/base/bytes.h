// The one reader and the one writer through which every wire and file format is parsed and built.
// Both work over a span and check every access against what remains; integers have their byte
// order in their names and are assembled with shifts, never copied in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace karvelin {

// A tag or marker of a format as it is stored: its characters and their terminating zero byte.
template <std::size_t N>
std::span<const std::uint8_t, N> TagBytes(const char (&tag)[N]) {
  return std::span<const std::uint8_t, N>(reinterpret_cast<const std::uint8_t*>(tag), N);
}

// Reads from a byte range. A read that does not fit what remains returns false, reads nothing
// and leaves the cursor where it was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - offset_; }
  std::size_t offset() const { return offset_; }

  [[nodiscard]] bool ReadBytes(std::span<std::uint8_t> out) {
    if (out.size() > remaining()) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset_, out.size());
    offset_ += out.size();
    return true;
  }

  // Gives a view of the next `length` bytes and moves past them.
  [[nodiscard]] bool ReadView(std::size_t length, std::span<const std::uint8_t>* view) {
    if (length > remaining()) return false;
    *view = bytes_.subspan(offset_, length);
    offset_ += length;
    return true;
  }

  // Moves past the next bytes when they are exactly `expected`; otherwise, also when fewer remain,
  // returns false and leaves the cursor where it was.
  [[nodiscard]] bool Expect(std::span<const std::uint8_t> expected) {
    if (expected.size() > remaining()) return false;
    if (!expected.empty() && std::memcmp(bytes_.data() + offset_, expected.data(), expected.size()) != 0) return false;
    offset_ += expected.size();
    return true;
  }

  [[nodiscard]] bool ReadU8(std::uint8_t* value) {
    if (remaining() < 1) return false;
    *value = bytes_[offset_];
    offset_ += 1;
    return true;
  }

  [[nodiscard]] bool ReadU16LE(std::uint16_t* value) {
    if (remaining() < 2) return false;
    const std::uint8_t* p = bytes_.data() + offset_;
    *value = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    offset_ += 2;
    return true;
  }

  [[nodiscard]] bool ReadU32LE(std::uint32_t* value) {
    if (remaining() < 4) return false;
    const std::uint8_t* p = bytes_.data() + offset_;
    *value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    offset_ += 4;
    return true;
  }

  [[nodiscard]] bool ReadU64LE(std::uint64_t* value) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (remaining() < 8) return false;
    (void)ReadU32LE(&low);
    (void)ReadU32LE(&high);
    *value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }

  // A 32-bit little-endian length, then a view of that many bytes. A length that claims more than
  // remains after it reads nothing, the length included.
  [[nodiscard]] bool ReadU32LEPrefixed(std::span<const std::uint8_t>* view) {
    ByteReader ahead = *this;
    std::uint32_t length = 0;
    if (!ahead.ReadU32LE(&length) || !ahead.ReadView(length, view)) return false;
    offset_ = ahead.offset_;
    return true;
  }

  [[nodiscard]] bool Skip(std::size_t length) {
    if (length > remaining()) return false;
    offset_ += length;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// Writes into a fixed-capacity byte range. A write that does not fit sets a sticky error and
// writes nothing; every later write is refused too, so a caller checks `ok()` once at the end.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t written() const { return offset_; }

  void WriteBytes(std::span<const std::uint8_t> data) {
    if (!Reserve(data.size())) return;
    if (!data.empty()) std::memcpy(bytes_.data() + offset_, data.data(), data.size());
    offset_ += data.size();
  }

  void WriteZeros(std::size_t count) {
    if (!Reserve(count)) return;
    std::memset(bytes_.data() + offset_, 0, count);
    offset_ += count;
  }

  void WriteU8(std::uint8_t value) {
    if (!Reserve(1)) return;
    bytes_[offset_] = value;
    offset_ += 1;
  }

  void WriteU16LE(std::uint16_t value) {
    if (!Reserve(2)) return;
    bytes_[offset_] = static_cast<std::uint8_t>(value);
    bytes_[offset_ + 1] = static_cast<std::uint8_t>(value >> 8);
    offset_ += 2;
  }

  void WriteU64LE(std::uint64_t value) {
    if (!Reserve(8)) return;
    WriteU32LE(static_cast<std::uint32_t>(value));
    WriteU32LE(static_cast<std::uint32_t>(value >> 32));
  }

  // Most significant byte first (the AES-GCM nonce of the Noise cipher states).
  void WriteU64BE(std::uint64_t value) {
    if (!Reserve(8)) return;
    for (int i = 0; i < 8; ++i) {
      bytes_[offset_ + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
    }
    offset_ += 8;
  }

  void WriteU32LE(std::uint32_t value) {
    if (!Reserve(4)) return;
    for (int i = 0; i < 4; ++i) {
      bytes_[offset_ + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    offset_ += 4;
  }

  // The length of `data` in one, two or four bytes (little-endian), then `data`. Data longer than
  // its length can count is a write that does not fit, as is one that does not fit with its length:
  // neither writes anything, the length included.
  void WriteU8Prefixed(std::span<const std::uint8_t> data) {
    if (!ReservePrefixed(1, data.size(), 0xFF)) return;
    WriteU8(static_cast<std::uint8_t>(data.size()));
    WriteBytes(data);
  }

  void WriteU16LEPrefixed(std::span<const std::uint8_t> data) {
    if (!ReservePrefixed(2, data.size(), 0xFFFF)) return;
    WriteU16LE(static_cast<std::uint16_t>(data.size()));
    WriteBytes(data);
  }

  void WriteU32LEPrefixed(std::span<const std::uint8_t> data) {
    if (!ReservePrefixed(4, data.size(), 0xFFFFFFFF)) return;
    WriteU32LE(static_cast<std::uint32_t>(data.size()));
    WriteBytes(data);
  }

 private:
  bool ReservePrefixed(std::size_t lengthSize, std::size_t count, std::size_t maxCount) {
    if (!Reserve(lengthSize)) return false;
    if (count > maxCount || count > bytes_.size() - offset_ - lengthSize) {
      ok_ = false;
      return false;
    }
    return true;
  }

  bool Reserve(std::size_t count) {
    if (!ok_ || count > bytes_.size() - offset_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  std::span<std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace karvelin
