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
    const std::uint64_t tag = TagOf(entry);
    const std::lock_guard<std::mutex> lock(group.mutex);
    // The tags are scanned first, a short run of words, and an entry compared whole only where its
    // tag matches.
    for (std::size_t i = 0; i < group.count; ++i) {
      if (group.tags[i] == tag && group.held[i] && group.entries[i] == entry) return false;
    }
    group.entries[group.next] = entry;
    group.tags[group.next] = tag;
    group.held[group.next] = true;
    group.next = (group.next + 1) % PerGroup;
    group.count = std::min(group.count + 1, PerGroup);
    return true;
  }

  // Forgets `entry` if the record holds it; its place is taken in turn, as the oldest's is. For
  // measurements that play one block again and again through a full record.
  void Forget(const Entry& entry) {
    Group& group = groups_[entry[EntrySize - 1] % Groups];
    const std::uint64_t tag = TagOf(entry);
    const std::lock_guard<std::mutex> lock(group.mutex);
    for (std::size_t i = 0; i < group.count; ++i) {
      if (group.tags[i] == tag && group.entries[i] == entry) group.held[i] = false;
    }
  }

 private:
  // The entry's first eight bytes (or fewer) as one word.
  static std::uint64_t TagOf(const Entry& entry) {
    std::uint64_t tag = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(EntrySize, 8); ++i) tag = (tag << 8) | entry[i];
    return tag;
  }

  // A group to cache lines of its own, so that two groups in use never share one.
  struct alignas(64) Group {
    std::mutex mutex;
    std::array<std::uint64_t, PerGroup> tags{};
    std::array<Entry, PerGroup> entries{};
    std::array<bool, PerGroup> held{};  // false where an entry was forgotten
    std::size_t count = 0;              // entries held, the first `count` of `entries`
    std::size_t next = 0;               // where the next entry goes: the oldest once the group is full
  };
  std::array<Group, Groups> groups_{};
};

}  // namespace karvelin
