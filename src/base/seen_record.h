// A bounded record of fixed-size entries seen before, shared by the threads of the process: each
// entry is added once, and a repeat is told. The record holds `Groups` groups of `PerGroup`
// entries; an entry's last byte picks its group, and a full group forgets its oldest entry to take
// a new one. Entries whose last byte is random spread evenly, so the record remembers about the
// last Groups * PerGroup entries added, and never fewer than the last PerGroup of a group.
//
// Everything is held in the object itself: adding takes one group's lock and makes no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace karvelin {

template <std::size_t EntrySize, std::size_t Groups, std::size_t PerGroup>
class SeenRecord {
 public:
  using Entry = std::array<std::uint8_t, EntrySize>;
  static constexpr std::size_t kCapacity = Groups * PerGroup;
  static_assert(EntrySize > 0 && Groups > 0 && PerGroup > 0);

  // Adds `entry` and returns true, or returns false and changes nothing when the record holds it.
  [[nodiscard]] bool AddIfNew(const Entry& entry) {
    Group& group = groups_[entry[EntrySize - 1] % Groups];
    const std::lock_guard<std::mutex> lock(group.mutex);
    const auto held = group.entries.begin() + static_cast<std::ptrdiff_t>(group.count);
    if (std::find(group.entries.begin(), held, entry) != held) return false;
    group.entries[group.next] = entry;
    group.next = (group.next + 1) % PerGroup;
    group.count = std::min(group.count + 1, PerGroup);
    return true;
  }

 private:
  // A group to cache lines of its own, so that two groups in use never share one.
  struct alignas(64) Group {
    std::mutex mutex;
    std::array<Entry, PerGroup> entries{};
    std::size_t count = 0;  // entries held, the first `count` of `entries`
    std::size_t next = 0;   // where the next entry goes: the oldest once the group is full
  };
  std::array<Group, Groups> groups_{};
};

}  // namespace karvelin
