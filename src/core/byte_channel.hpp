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
  explicit ByteChannel(std::size_t capacity)
      : buffer_(new char[capacity]), capacity_(capacity), wake_reader_at_(std::max<std::size_t>(1, capacity / 16)) {}

  // False once the reader has gone.
  bool put(const char* data, std::size_t n) {
    while (n > 0) {
      const std::span<char> free = room();
      if (free.empty()) return false;
      const std::size_t take = std::min(n, free.size());
      std::memcpy(free.data(), data, take);
      commit(take);
      data += take;
      n -= take;
    }
    return true;
  }

  // For a writer that makes its bytes in place: the free space that lies together after
  // the last byte put, once there is some; empty once the reader has gone. Only the
  // writer touches it until commit() says how much of it now holds bytes.
  std::span<char> room() {
    std::unique_lock lock(mutex_);
    if (count_ == capacity_ && !closed_) {
      writer_waiting_ = true;
      writable_.wait(lock, [&] { return count_ < capacity_ || closed_; });
      writer_waiting_ = false;
    }
    if (closed_) return {};
    const std::size_t tail = (head_ + count_) % capacity_;
    return {buffer_.get() + tail, std::min(capacity_ - count_, capacity_ - tail)};
  }

  void commit(std::size_t n) {
    std::lock_guard lock(mutex_);
    count_ += n;
    // The reader is woken for a good piece, not for every small put.
    if (reader_waiting_ && count_ >= wake_reader_at_) readable_.notify_one();
  }

  // The writer is done: with every byte put, or with the reason it is not.
  void finish(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    done_ = true;
    error_ = std::move(error);
    readable_.notify_all();
  }

  // What is there, at least one byte unless the writer is done; its error once every
  // byte it put has been taken. The bytes are copied out without the lock (they stay the
  // reader's until they are taken), so the writer goes on meanwhile.
  std::expected<std::size_t, std::string> take(std::span<char> out) {
    std::size_t n = 0;
    const char* from = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (count_ == 0 && !done_) {
        reader_waiting_ = true;
        readable_.wait(lock, [&] { return count_ >= wake_reader_at_ || done_; });
        reader_waiting_ = false;
      }
      if (count_ == 0) {
        if (error_) return std::unexpected(*error_);
        return 0;
      }
      n = std::min({out.size(), count_, capacity_ - head_});
      from = buffer_.get() + head_;
    }
    std::memcpy(out.data(), from, n);
    std::lock_guard lock(mutex_);
    head_ = (head_ + n) % capacity_;
    count_ -= n;
    // The writer is woken once a quarter of the ring is free again.
    if (writer_waiting_ && count_ <= capacity_ - capacity_ / 4) writable_.notify_one();
    return n;
  }

  // The reader has gone: the writer's next put fails.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    writable_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t wake_reader_at_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool reader_waiting_ = false;
  bool writer_waiting_ = false;
  bool done_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
};

}  // namespace vorlane
