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

#include <mutex>
#include <vector>

namespace karvelin::backend {

// Idle handles of one kind; `Free` destroys one. The pool destroys the idle ones when it ends.
template <typename Handle, typename Free>
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (Handle handle : idle_) Free{}(handle);
  }

  // An idle handle, which leaves the pool; null when none is idle.
  Handle Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return nullptr;
    const Handle handle = idle_.back();
    idle_.pop_back();
    return handle;
  }

  // Keeps a handle for the next Take; destroys it when there is no room to keep it.
  void Give(Handle handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      idle_.push_back(handle);
    } catch (...) {
      Free{}(handle);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Handle> idle_;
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
