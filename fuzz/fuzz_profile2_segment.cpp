// The opening of profile 2's sealed segments (OpenProfile2Segment) on any bytes, with the fixed
// key and numbers due of fuzz_support.h. The first input byte picks the number due and whether
// the segment is opened in place; the rest is the segment. A segment that is refused leaves the
// number due where it was and nothing of a plaintext in the output; one that opens is exactly the
// seal of what came out under the number due, its header as it arrived, and moves the number on
// (with the rekey where an interval ends).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/status.h"
#include "fuzz_support.h"
#include "segment/profile2_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  if (size == 0 || size > kMaxInputSize) return 0;
  const std::uint8_t selector = data[0];
  const bool inPlace = (selector & 1) != 0;
  const std::vector<std::uint8_t> sealed(data + 1, data + size);

  Profile2Stream receive;
  PrepareProfile2Stream(selector, &receive);
  const std::uint64_t due = receive.next();
  std::vector<std::uint8_t> buffer = inPlace ? sealed : std::vector<std::uint8_t>(sealed.size(), 0xA5);
  Profile2SegmentResult result;
  // In place, the segment is opened in the buffer that holds it.
  const std::span<const std::uint8_t> input = inPlace ? std::span<const std::uint8_t>(buffer) : sealed;
  const int opened = OpenProfile2Segment(&receive, input, buffer, &result);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(opened));
  KARVELIN_FUZZ_CHECK((sealed.size() < kProfile2SealSize) == (opened == status::kProfile2SegmentShort));
  const std::size_t length = sealed.size() < kProfile2SealSize ? 0 : sealed.size() - kProfile2SealSize;
  const std::size_t clear = std::min(length, kProfile2ClearHeader);
  if (opened != status::kOk) {
    KARVELIN_FUZZ_CHECK(result.length == 0 && !result.rekeyed && receive.next() == due && !receive.failed());
    KARVELIN_FUZZ_CHECK(opened == status::kProfile2SegmentShort || opened == status::kProfile2Unsealed ||
                        opened == status::kProfile2SegmentRepeat || opened == status::kProfile2SegmentGap ||
                        opened == status::kProfile2SegmentOpenFailed);
    if (inPlace) {
      // Only the ciphertext's place may have changed, and only to zeros.
      for (std::size_t i = 0; i < sealed.size(); ++i) {
        KARVELIN_FUZZ_CHECK(buffer[i] == sealed[i] || (i >= clear && i < length && buffer[i] == 0));
      }
    } else {
      KARVELIN_FUZZ_CHECK(
          std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5 || b == 0; }));
    }
    return 0;
  }
  KARVELIN_FUZZ_CHECK(result.length == length && result.numberRead && result.number == due);
  KARVELIN_FUZZ_CHECK(receive.next() == due + 1 && result.rekeyed == ((due + 1) % kProfile2RekeyInterval == 0));
  KARVELIN_FUZZ_CHECK(std::memcmp(buffer.data(), sealed.data(), clear) == 0);

  // Only the seal of that plaintext under the number due opens.
  Profile2Stream send;
  PrepareProfile2Stream(selector, &send);
  std::vector<std::uint8_t> again(sealed.size());
  Profile2SegmentResult sealedAgain;
  KARVELIN_FUZZ_CHECK(SealProfile2Segment(&send, std::span(buffer).first(length), again, &sealedAgain) == status::kOk);
  KARVELIN_FUZZ_CHECK(sealedAgain.length == sealed.size() && again == sealed);
  return 0;
}
