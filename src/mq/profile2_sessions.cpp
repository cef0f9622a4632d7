#include "mq/profile2_sessions.h"

#include <new>
#include <span>
#include <utility>

#include "base/status.h"
#include "mq/exit_call.h"
#include "mq/profile2_config.h"

namespace karvelin {

Profile2Session::Profile2Session(std::uint64_t handle, std::string channelName, MQLONG channelType)
    : handle_(handle),
      handleField_(EncodeSessionHandle(handle)),
      channelName_(std::move(channelName)),
      channelType_(channelType) {}

Profile2Session::~Profile2Session() {
  for (Profile2Stream& stream : streams_) stream.Clear();
}

Profile2State Profile2Session::state() const { return state_.load(std::memory_order_acquire); }

void Profile2Session::MarkPassed() {
  std::lock_guard lock(mutex_);
  if (state_ == Profile2State::kHandshakePending) state_ = Profile2State::kHandshakePassed;
}

void Profile2Session::MarkFailed() {
  std::lock_guard lock(mutex_);
  if (state_ == Profile2State::kHandshakePending) state_ = Profile2State::kHandshakeFailed;
}

void Profile2Session::MarkEnded() {
  {
    std::lock_guard lock(mutex_);
    state_ = Profile2State::kEnded;
  }
  std::scoped_lock directions(directionLocks_[0], directionLocks_[1]);
  for (Profile2Stream& stream : streams_) stream.Clear();
}

int Profile2Session::Claim(Profile2Direction direction) {
  std::lock_guard lock(mutex_);
  if (state_ == Profile2State::kEnded) return status::kProfile2SessionEnded;
  if (state_ != Profile2State::kHandshakePassed) return status::kProfile2HandshakeNotPassed;
  bool& bound = bound_[Index(direction)];
  if (bound) return status::kProfile2DirectionTaken;
  bound = true;
  return status::kOk;
}

int Profile2Session::CheckCall(const MQCD& definition) const {
  // The end first: the security exit's MQXR_TERM blanks the handle as it ends the session.
  if (state_.load(std::memory_order_acquire) == Profile2State::kEnded) return status::kProfile2SessionEnded;
  return CarriesSessionHandle(definition, handleField_) ? status::kOk : status::kProfile2HandleChanged;
}

Profile2SessionTable& Profile2SessionTable::OfProcess() {
  static Profile2SessionTable table;
  return table;
}

int Profile2SessionTable::Create(const MQCD& definition, RandomGenerator& random,
                                 std::shared_ptr<Profile2Session>* session) {
  return Create(
      definition,
      [&random](std::uint64_t* handle) {
        std::uint8_t bytes[sizeof *handle];
        const int result = random.Generate(bytes);
        std::uint64_t value = 0;
        for (std::uint8_t byte : bytes) value = (value << 8) | byte;
        *handle = value;
        return result;
      },
      session);
}

int Profile2SessionTable::Create(const MQCD& definition, const Profile2HandleSource& source,
                                 std::shared_ptr<Profile2Session>* session) {
  try {
    std::string name = ChannelNameOf(definition);
    for (;;) {
      std::uint64_t handle = 0;
      if (const int result = source(&handle); result != status::kOk) return result;
      // Made before the table's lock is taken, so the lock is held only for the entry.
      auto candidate = std::make_shared<Profile2Session>(handle, name, definition.ChannelType);
      std::lock_guard lock(mutex_);
      if (sessions_.emplace(handle, candidate).second) {
        *session = std::move(candidate);
        return status::kOk;
      }
    }
  } catch (const std::bad_alloc&) {
    return status::kProfile2SessionNoMemory;
  }
}

std::shared_ptr<Profile2Session> Profile2SessionTable::Find(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(handle);
  return it != sessions_.end() ? it->second : nullptr;
}

int Profile2SessionTable::Bind(const MQCD& definition, Profile2Direction direction,
                               std::shared_ptr<Profile2Session>* session) {
  std::uint64_t handle = 0;
  if (const int result = ReadSessionHandle(definition, &handle); result != status::kOk) return result;
  std::shared_ptr<Profile2Session> found = Find(handle);
  if (found == nullptr) return status::kProfile2UnknownHandle;
  char name[MQ_CHANNEL_NAME_LENGTH + 1];
  CopyBlankTrimmed(name, definition.ChannelName, MQ_CHANNEL_NAME_LENGTH);
  if (found->channelName() != name || found->channelType() != definition.ChannelType) {
    return status::kProfile2OtherChannel;
  }
  if (const int result = found->Claim(direction); result != status::kOk) return result;
  *session = std::move(found);
  return status::kOk;
}

void Profile2SessionTable::End(Profile2Session& session) {
  session.MarkEnded();
  std::shared_ptr<Profile2Session> removed;  // let go of outside the lock
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session.handle());
  if (it != sessions_.end() && it->second.get() == &session) {
    removed = std::move(it->second);
    sessions_.erase(it);
  }
}

std::size_t Profile2SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace karvelin
