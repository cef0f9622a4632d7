#include "base/status.h"

namespace karvelin::status {

namespace {

constexpr int kAllStatuses[] = {
#define KARVELIN_STATUS_VALUE(name, value, text) name,
    KARVELIN_STATUSES(KARVELIN_STATUS_VALUE)
#undef KARVELIN_STATUS_VALUE
};

}  // namespace

const char* StatusText(int status) {
  switch (status) {
    case kOk:
      return "success";
#define KARVELIN_STATUS_CASE(name, value, text)                                                                        \
  case name:                                                                                                           \
    return text;
      KARVELIN_STATUSES(KARVELIN_STATUS_CASE)
#undef KARVELIN_STATUS_CASE
    default:
      return "unknown status";
  }
}

std::span<const int> AllStatuses() { return kAllStatuses; }

}  // namespace karvelin::status
