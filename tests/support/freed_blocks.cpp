// The malloc, free and realloc of the test programs that look at freed blocks (freed_blocks.h). They stand
// in front of the C library's (glibc's __libc_free and __libc_malloc do the work) and allocate
// nothing of their own.
#include "support/freed_blocks.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);  // NOLINT: glibc's own allocator
void __libc_free(void* pointer);        // NOLINT
}

namespace {

constexpr std::size_t kMostWatched = 8;
constexpr std::size_t kMostLength = 512;

struct Watched {
  unsigned char bytes[kMostLength];
  std::size_t length;
};

Watched watched[kMostWatched];
std::atomic<std::size_t> watchedCount{0};
std::atomic<long> found{0};
bool report = false;

void Watch(const void* bytes, std::size_t length) {
  const std::size_t at = watchedCount.load();
  if (at == kMostWatched || length == 0 || length > kMostLength) return;
  std::memcpy(watched[at].bytes, bytes, length);
  watched[at].length = length;
  watchedCount.store(at + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A preloaded copy takes its bytes from the environment before the program starts.
__attribute__((constructor)) void WatchFromEnvironment() {
  const char* text = std::getenv(kFreedBlocksWatchVariable);
  if (text == nullptr) return;
  report = true;
  unsigned char bytes[kMostLength];
  std::size_t length = 0;
  for (std::size_t at = 0;;) {
    if (text[at] == ',' || text[at] == '\0') {
      Watch(bytes, length);
      length = 0;
      if (text[at] == '\0') return;
      ++at;
      continue;
    }
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);  // the terminator, at worst, which is no digit
    if (high < 0 || low < 0 || length == kMostLength) return;
    bytes[length++] = static_cast<unsigned char>(high * 16 + low);
    at += 2;
  }
}

void Look(const void* pointer) {
  const std::size_t count = watchedCount.load();
  if (count == 0) return;
  const std::size_t size = malloc_usable_size(const_cast<void*>(pointer));
  for (std::size_t i = 0; i < count; ++i) {
    if (memmem(pointer, size, watched[i].bytes, watched[i].length) == nullptr) continue;
    found.fetch_add(1);
    if (report) (void)!::write(STDERR_FILENO, kFreedBlocksReport, sizeof kFreedBlocksReport - 1);
    return;
  }
}

}  // namespace

extern "C" {

void karvelin_freed_blocks_watch(const void* bytes, std::size_t length) { Watch(bytes, length); }

void karvelin_freed_blocks_reset() {
  watchedCount.store(0);
  found.store(0);
}

long karvelin_freed_blocks_found() { return found.load(); }

// Every block comes cleared, so that what a freed block holds was written while it was in use,
// not left over from a block freed before the watching began.
void* malloc(std::size_t size) noexcept {
  void* pointer = __libc_malloc(size);
  if (pointer != nullptr) std::memset(pointer, 0, malloc_usable_size(pointer));
  return pointer;
}

void free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  Look(pointer);
  __libc_free(pointer);
}

// A block that grows moves to a new one, and the old one is freed through free above; one that
// shrinks or fits stays where it is.
void* realloc(void* pointer, std::size_t size) noexcept {
  if (pointer == nullptr) return malloc(size);
  if (size == 0) {
    free(pointer);
    return nullptr;
  }
  const std::size_t old = malloc_usable_size(pointer);
  if (size <= old) return pointer;
  void* moved = malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, pointer, old);
  free(pointer);
  return moved;
}

}  // extern "C"
