#include "mq/profile2_config.h"

#include <cstring>
#include <string_view>

#include "base/status.h"

namespace karvelin {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a lowercase hexadecimal digit, or -1.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

namespace {

// Whether `keyword` (no blank in it) is a word of `field`: it occurs there with a blank or the
// field's start before it, and a blank or the field's end after it.
bool HasWord(std::string_view field, std::string_view keyword) {
  for (std::size_t at = field.find(keyword); at != std::string_view::npos; at = field.find(keyword, at + 1)) {
    const std::size_t after = at + keyword.size();
    if ((at == 0 || field[at - 1] == ' ') && (after == field.size() || field[after] == ' ')) return true;
  }
  return false;
}

}  // namespace

SecurityDataWords ReadSecurityDataWords(const MQCD& definition) {
  // Every call of the exits reads them: each keyword is looked for where it occurs (memchr for its
  // first letter, in effect) rather than every word cut out and compared.
  const char* data = definition.SecurityUserData;
  const auto* zero = static_cast<const char*>(std::memchr(data, '\0', MQ_EXIT_DATA_LENGTH));
  const std::string_view field(data, zero != nullptr ? static_cast<std::size_t>(zero - data) : MQ_EXIT_DATA_LENGTH);
  return {.profile2 = HasWord(field, kProfile2Keyword), .quiet = HasWord(field, kQuietKeyword)};
}

bool AsksForProfile2(const MQCD& definition) { return ReadSecurityDataWords(definition).profile2; }

bool LeavesRoomForSessionHandle(const MQCD& definition) {
  for (std::size_t i = kSessionHandleOffset; i < MQ_EXIT_DATA_LENGTH; ++i) {
    const char c = definition.SecurityUserData[i];
    if (c != ' ' && c != '\0') return false;
  }
  return true;
}

SessionHandleField EncodeSessionHandle(std::uint64_t handle) {
  SessionHandleField field;
  field[0] = ' ';
  field[1] = '@';
  for (std::size_t i = 0; i < kSessionHandleDigits; ++i) {
    field[2 + i] = kHexDigits[(handle >> (4 * (kSessionHandleDigits - 1 - i))) & 0xF];
  }
  return field;
}

void WriteSessionHandle(MQCD& definition, std::uint64_t handle) {
  const SessionHandleField field = EncodeSessionHandle(handle);
  std::memcpy(definition.SecurityUserData + kSessionHandleOffset, field.data(), field.size());
}

bool CarriesSessionHandle(const MQCD& definition, const SessionHandleField& field) {
  return std::memcmp(definition.SecurityUserData + kSessionHandleOffset, field.data(), field.size()) == 0;
}

int ReadSessionHandle(const MQCD& definition, std::uint64_t* handle) {
  const char* field = definition.SecurityUserData + kSessionHandleOffset;
  if (field[0] != ' ' || field[1] != '@') return status::kProfile2NoHandle;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kSessionHandleDigits; ++i) {
    const int digit = HexValue(field[2 + i]);
    if (digit < 0) return status::kProfile2NoHandle;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  *handle = value;
  return status::kOk;
}

void BlankSessionHandle(MQCD& definition) {
  std::memset(definition.SecurityUserData + kSessionHandleOffset, ' ', kSessionHandleLength);
}

int CheckProfile2Parms(const MQCXP& parms) {
  if (parms.Version < MQCXP_VERSION_7) return status::kProfile2ParmsTooOld;
  if (parms.SharingConversations != MQ_FALSE) return status::kProfile2SharedInstance;
  return status::kOk;
}

}  // namespace karvelin
