// One running instance per user, without a session bus.
//
// The instance that holds an flock on "<dir>/<name>.lock" is the primary; it listens on
// "<dir>/<name>.sock". A later start fails to take the lock, connects to the socket,
// writes its request (argument list and working folder, one JSON line) and ends. The
// lock belongs to the process, so after a crash of the primary the next start takes it
// over, removing the dead primary's socket file first. Connections are accepted only
// from processes of the same user (SO_PEERCRED), and <dir> is the user's own runtime
// folder (mode 0700).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct InstanceRequest {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceRequest&) const = default;
};

std::string encode_instance_request(const InstanceRequest& request);
std::optional<InstanceRequest> decode_instance_request(std::string_view text);

// $XDG_RUNTIME_DIR when it is set and absolute, else /tmp/vorlane-<uid>, created with
// mode 0700 and refused when it is a link or belongs to someone else.
std::expected<std::filesystem::path, std::string> single_instance_dir();

class SingleInstanceGuard {
 public:
  enum class Role { Primary, Secondary };

  // Becomes the primary, or hands `request` to the running primary (then the role is
  // Secondary and the caller should end). Retries for a few seconds while a primary
  // holds the lock but is not listening yet.
  static std::expected<SingleInstanceGuard, std::string> acquire(const std::filesystem::path& dir,
                                                                 std::string_view name,
                                                                 const InstanceRequest& request);

  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&& other) noexcept;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  // Closes the socket and the lock; the socket file stays (the next primary removes it).
  ~SingleInstanceGuard();

  Role role() const { return role_; }
  bool holds_lock() const { return lock_fd_ >= 0; }
  // Non-blocking listening socket, -1 once released or for a secondary.
  int listen_fd() const { return listen_fd_; }

  // A connection waiting on the socket, non-blocking, from a process of this user; none
  // when nothing is waiting. Connections of other users are closed unread.
  std::optional<int> accept_peer();

  // Stops being the primary: removes the socket file, closes the socket, then lets go of
  // the lock, in that order, so a process started right after becomes primary and its
  // own socket is never removed by this one.
  void release();

  // Takes the lock and the socket again after release() (a restart that could not start
  // the new process). False when another primary was faster.
  bool reclaim();

 private:
  SingleInstanceGuard() = default;
  bool become_primary();
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  Role role_ = Role::Secondary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// Collects the bytes of one request from a non-blocking connection until the peer has
// closed it.
class InstanceRequestReader {
 public:
  enum class Progress { Pending, Done, Failed };
  // Reads what is available now.
  Progress read_from(int fd);
  std::optional<InstanceRequest> request() const { return decode_instance_request(buffer_); }

 private:
  std::string buffer_;
};

}  // namespace vorlane
