#include "support/heap_faults.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif
#if defined(KARVELIN_TEST_OPENSSL)
#include <openssl/crypto.h>
#endif

namespace karvelin::test::heap_faults {

namespace {

std::atomic<bool> armed{false};
std::atomic<long> countdown{0};
std::atomic<bool> reached{false};
std::atomic<bool> toolkitCounted{false};

// Counts one allocation while armed; true for the one that must fail.
bool FailThisOne() {
  if (!armed.load(std::memory_order_acquire)) return false;
  if (countdown.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  reached.store(true, std::memory_order_release);
  return true;
}

void* Allocate(std::size_t size) {
  if (FailThisOne()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (FailThisOne()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
#if defined(_WIN32)
  return _aligned_malloc(size == 0 ? 1 : size, align);
#else
  // aligned_alloc wants a whole number of alignments.
  const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded);
#endif
}

void FreeAligned(void* pointer) {
#if defined(_WIN32)
  _aligned_free(pointer);
#else
  std::free(pointer);
#endif
}

void* AllocateOrThrow(std::size_t size) {
  if (void* pointer = Allocate(size)) return pointer;
  throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* pointer = AllocateAligned(size, alignment)) return pointer;
  throw std::bad_alloc();
}

#if defined(KARVELIN_TEST_OPENSSL)
// OpenSSL's own allocator answers a request for 0 bytes with null, and a reallocation to 0 bytes
// frees; these keep to that.
void* ToolkitMalloc(std::size_t size, const char*, int) { return size == 0 ? nullptr : Allocate(size); }

void* ToolkitRealloc(void* pointer, std::size_t size, const char* file, int line) {
  if (pointer == nullptr) return ToolkitMalloc(size, file, line);
  if (size == 0) {
    std::free(pointer);
    return nullptr;
  }
  if (FailThisOne()) return nullptr;
  return std::realloc(pointer, size);
}

void ToolkitFree(void* pointer, const char*, int) { std::free(pointer); }
#endif

}  // namespace

bool CountToolkitAllocations() {
#if defined(KARVELIN_TEST_OPENSSL)
  toolkitCounted.store(CRYPTO_set_mem_functions(ToolkitMalloc, ToolkitRealloc, ToolkitFree) == 1);
#endif
  return toolkitCounted.load();
}

bool ToolkitAllocationsCounted() { return toolkitCounted.load(); }

bool AllocationFails() { return FailThisOne(); }

FailNthAllocation::FailNthAllocation(long nth) {
  reached.store(false);
  countdown.store(nth);
  armed.store(true, std::memory_order_release);
}

FailNthAllocation::~FailNthAllocation() { armed.store(false, std::memory_order_release); }

bool FailNthAllocation::hit() const { return reached.load(std::memory_order_acquire); }

}  // namespace karvelin::test::heap_faults

// The replaced global allocation functions. Every form is replaced, so that none of the standard
// library's own is linked in beside them.
using karvelin::test::heap_faults::Allocate;
using karvelin::test::heap_faults::AllocateAligned;
using karvelin::test::heap_faults::AllocateAlignedOrThrow;
using karvelin::test::heap_faults::AllocateOrThrow;
using karvelin::test::heap_faults::FreeAligned;

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { FreeAligned(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { FreeAligned(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { FreeAligned(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { FreeAligned(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(pointer); }
