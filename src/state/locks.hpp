// The locks of the managed state: a write-preferring reader/writer lock, a lock that
// serves its waiters in arrival order, and a value reachable only under its mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorlane {

// A reader/writer lock under which a waiting writer holds back later readers, so a user
// switch is never starved by a stream of commands copying pool handles.
class WritePreferringSharedMutex {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readers_;
  std::condition_variable writers_;
  int active_readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_ = false;
};

// A mutex that serves its waiters in arrival order.
class TicketMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// A value reachable only while its mutex is held.
template <class T>
class Guarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Access lock() { return Access(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace vorlane
