// A bounded ring of bytes between one writing thread and one reading thread: the writer
// waits while it is full, the reader while it is empty, so a producer can run ahead of
// its consumer by at most the ring's size.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vorlane {

class ByteChannel {
 public:
  explicit ByteChannel(std::size_t capacity) : buffer_(new char[capacity]), capacity_(capacity) {}

  // False once the reader has gone.
  bool put(const char* data, std::size_t n) {
    std::unique_lock lock(mutex_);
    while (n > 0) {
      changed_.wait(lock, [&] { return count_ < capacity_ || closed_; });
      if (closed_) return false;
      const std::size_t tail = (head_ + count_) % capacity_;
      const std::size_t take = std::min({n, capacity_ - count_, capacity_ - tail});
      std::memcpy(buffer_.get() + tail, data, take);
      count_ += take;
      data += take;
      n -= take;
      changed_.notify_all();
    }
    return true;
  }

  // The writer is done: with every byte put, or with the reason it is not.
  void finish(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    done_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }

  // What is there, at least one byte unless the writer is done; its error once every
  // byte it put has been taken.
  std::expected<std::size_t, std::string> take(std::span<char> out) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > 0 || done_; });
    if (count_ == 0) {
      if (error_) return std::unexpected(*error_);
      return 0;
    }
    const std::size_t n = std::min({out.size(), count_, capacity_ - head_});
    std::memcpy(out.data(), buffer_.get() + head_, n);
    head_ = (head_ + n) % capacity_;
    count_ -= n;
    changed_.notify_all();
    return n;
  }

  // The reader has gone: the writer's next put fails.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool done_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
};

}  // namespace vorlane
