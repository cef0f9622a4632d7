// A heap that fails on request, for the test program that links heap_faults.cpp: that file
// replaces the global operator new and delete (every form: plain, array, nothrow, aligned) with
// versions on malloc that can refuse one allocation and, on the OpenSSL toolkit, gives OpenSSL the
// same allocator; what else allocates is counted with AllocationFails. Only one program links it;
// no other test's heap is touched.
#pragma once

namespace karvelin::test::heap_faults {

// Makes OpenSSL allocate through the failing heap. It must run before OpenSSL's first allocation
// (first thing in main); true when OpenSSL took the functions, false when it had allocated
// already. Without OpenSSL (the CNG toolkit) there is nothing to give, and it returns false.
bool CountToolkitAllocations();

// Whether CountToolkitAllocations succeeded.
bool ToolkitAllocationsCounted();

// Counts one allocation made otherwise than through operator new or OpenSSL (the library's exit
// buffers, which come from malloc, through their fault point: faults::DecideBy). True when it is
// the one that must fail.
bool AllocationFails();

// While it lives, the heap allocations of this process are counted, and the `nth` of them (1: the
// very next) fails: operator new throws std::bad_alloc, the nothrow forms and OpenSSL's allocator
// return null. Only that one fails; the ones after it succeed again. Not nested.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(long nth);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Whether the `nth` allocation was reached, and so failed.
  bool hit() const;
};

}  // namespace karvelin::test::heap_faults
