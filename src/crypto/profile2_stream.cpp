#include "crypto/profile2_stream.h"

#include "base/status.h"
#include "crypto/backend.h"

namespace karvelin {

void Profile2Stream::Clear() {
  cipher_.Clear();
  next_ = 0;
  failed_ = false;
}

int Profile2Stream::Unusable() const {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (failed_ || !cipher_.HasKey()) return status::kNoiseOutOfTurn;
  return status::kOk;
}

int Profile2Stream::Advance(bool* rekeyed) {
  ++next_;
  if (next_ % rekeyInterval_ != 0) return status::kOk;
  const int replaced = cipher_.Rekey();
  if (replaced != status::kOk) {
    failed_ = true;
    return replaced;
  }
  *rekeyed = true;
  return status::kOk;
}

int Profile2Stream::Seal(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain,
                         std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, noise::kTagSize> tag,
                         bool* rekeyed) {
  *rekeyed = false;
  if (const int unusable = Unusable(); unusable != status::kOk) return unusable;
  if (Exhausted()) return status::kProfile2SequenceExhausted;
  const int sealed = cipher_.EncryptWithNonce(next_, ad, plain, ciphertext, tag);
  return sealed == status::kOk ? Advance(rekeyed) : sealed;
}

int Profile2Stream::Open(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                         std::span<const std::uint8_t, noise::kTagSize> tag, std::span<std::uint8_t> plain,
                         bool* rekeyed) {
  *rekeyed = false;
  if (const int unusable = Unusable(); unusable != status::kOk) return unusable;
  if (Exhausted()) return status::kProfile2SequenceExhausted;
  const int opened = cipher_.DecryptWithNonce(next_, ad, ciphertext, tag, plain);
  return opened == status::kOk ? Advance(rekeyed) : opened;
}

}  // namespace karvelin
