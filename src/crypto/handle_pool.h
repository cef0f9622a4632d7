// The one way both backends keep per-operation state of a key: each key holds a short pool of
// idle handles (OpenSSL's operation contexts, CNG's key handles), shared by all threads. A thread
// leases one for one operation and gives it back; when every handle is busy, the lease makes a new
// one, so a pool holds as many handles as ever served the key at once.
//
// Nothing is kept per thread: a thread-local object with a destructor holds its shared library
// loaded until its thread ends, so the library would outlive its host's unloading of it (and a
// Windows DLL's clean-up would then run at process exit under the loader lock, where it can wait
// forever).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace karvelin::backend {

// Idle handles of one kind; `Free` destroys one. The pool destroys the idle ones when it ends.
// The idle handles are kept in stripes, each under a lock of its own, and a thread takes from and
// gives back to the stripe its identity picks: threads that lease handles of one key at the same
// moment (channels on many threads sharing the queue manager's key) then rarely meet at a lock.
// A thread finds the handles it gave back in its stripe, so the pool still holds about as many
// handles as ever served the key at once.
template <typename Handle, typename Free>
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (Stripe& stripe : stripes_) {
      for (Handle handle : stripe.idle) Free{}(handle);
    }
  }

  // An idle handle of this thread's stripe, which leaves the pool; null when none is idle.
  Handle Take() {
    Stripe& stripe = OwnStripe();
    const std::lock_guard<std::mutex> lock(stripe.mutex);
    if (stripe.idle.empty()) return nullptr;
    const Handle handle = stripe.idle.back();
    stripe.idle.pop_back();
    return handle;
  }

  // Keeps a handle for the next Take; destroys it when there is no room to keep it.
  void Give(Handle handle) {
    Stripe& stripe = OwnStripe();
    const std::lock_guard<std::mutex> lock(stripe.mutex);
    try {
      stripe.idle.push_back(handle);
    } catch (...) {
      Free{}(handle);
    }
  }

 private:
  static constexpr std::size_t kStripes = 16;
  // A stripe to a cache line of its own, so that two stripes in use never share one.
  struct alignas(64) Stripe {
    std::mutex mutex;
    std::vector<Handle> idle;
  };

  Stripe& OwnStripe() { return stripes_[std::hash<std::thread::id>{}(std::this_thread::get_id()) % kStripes]; }

  std::array<Stripe, kStripes> stripes_;
};

// A handle of a pool for the length of one operation: an idle one, or else one that `make` makes
// (null when that fails). The handle goes back to the pool when the lease ends.
template <typename Handle, typename Free>
class Lease {
 public:
  template <typename Make>
  Lease(HandlePool<Handle, Free>& pool, Make&& make) : pool_(pool), handle_(pool.Take()) {
    if (handle_ == nullptr) handle_ = make();
  }
  ~Lease() {
    if (handle_ != nullptr) pool_.Give(handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Handle get() const { return handle_; }

 private:
  HandlePool<Handle, Free>& pool_;
  Handle handle_ = nullptr;
};

}  // namespace karvelin::backend
