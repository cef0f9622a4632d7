#include "base/exit_state.h"

#include <cstring>

#include "karvelin/build_config.h"

namespace karvelin {

namespace {

struct DefaultExitState {
  DefaultExitState() {
    static_assert(sizeof(KARVELIN_DEFAULT_LOG_PATH) <= kPathBufferSize, "default log path too long");
    std::memcpy(state.logPath, KARVELIN_DEFAULT_LOG_PATH, sizeof(KARVELIN_DEFAULT_LOG_PATH));
  }
  ExitState state;
};

}  // namespace

ExitState& GetExitState() {
  static DefaultExitState process;
  return process.state;
}

}  // namespace karvelin
