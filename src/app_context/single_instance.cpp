/*
 * Keeps one primary process per folder and name, and carries a later start's arguments to it.
 * acquire() alternates two attempts: become_primary() tries the lock and then sets up the socket,
 * and if the lock is taken, deliver() sends the encoded request to that socket. On the primary's
 * side accept_peer() yields a connection, InstanceRequestReader gathers its bytes until the peer
 * closes, and decode_instance_request() rebuilds the request. The lock alone decides who is
 * primary, so the socket file is created and removed only while holding it.
 */
#include "app_context/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json_text.hpp"

namespace vorlane {
namespace fs = std::filesystem;

namespace {

// Compared after each append, so the reader's buffer can pass this limit by at most one 4096-byte
// read before the request fails.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The terminating zero must fit as well: with the 108 bytes Linux has here, a path may be 107
  // bytes long.
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Writes the request to a listening primary. False when nobody listens there.
bool deliver(const fs::path& socket_path, const std::string& line) {
  const auto addr = socket_address(socket_path);
  if (!addr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left by a dead primary still exists but refuses the connection, so this case
  // ends here too.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    ::close(fd);
    return false;
  }
  std::size_t sent = 0;
  while (sent < line.size()) {
    // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // away into an error return instead of a SIGPIPE that would end this process.
    const auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Closing the descriptor is what marks the end of the request for the reader. True means the
  // kernel took all the bytes, not that the primary has acted on them.
  return sent == line.size();
}

}  // namespace

std::string encode_instance_request(const InstanceRequest& request) {
  JsonOut out;
  out.begin_object();
  out.key("args");
  out.begin_array();
  for (const auto& a : request.args) out.string(a);
  out.end_array();
  out.key("cwd");
  out.string(request.cwd);
  out.end_object();
  return out.take() + "\n";
}

// One argument that is not a string rejects the whole request, so the primary never acts on a
// shortened argument list.
std::optional<InstanceRequest> decode_instance_request(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  InstanceRequest r;
  const auto args = parsed->find("args");
  const auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    r.args.push_back(a.get<std::string>());
  }
  r.cwd = cwd->get<std::string>();
  return r;
}

std::expected<fs::path, std::string> single_instance_dir() {
  // Testing the first character rules out an empty value as well as a relative one, which would
  // depend on the working folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return fs::path(runtime);
  }
  const fs::path dir = fmt::format("/tmp/vorlane-{}", ::getuid());
  // A folder that already exists is accepted at this point, because the checks below apply to it
  // just as to a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  struct stat st{};
  // lstat() looks at a link itself, so a link fails the folder test below. Any group or other
  // permission bit is refused too: mode 0750 leaves 050 under the mask 077.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("cannot read {}", dir.string()));
  // Someone else's folder (or a link to one) in /tmp would let them answer in our place.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  }
  return dir;
}

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const fs::path& dir,
                                                                            std::string_view name,
                                                                            const InstanceRequest& request) {
  SingleInstanceGuard guard;
  guard.lock_path_ = dir / fmt::format("{}.lock", name);
  guard.socket_path_ = dir / fmt::format("{}.sock", name);
  // Checked once up front, since become_primary() uses the address without testing it.
  if (!socket_address(guard.socket_path_)) {
    return std::unexpected(fmt::format("socket path too long: {}", guard.socket_path_.string()));
  }
  const std::string line = encode_instance_request(request);
  // A primary that has just taken the lock may not be listening yet; one that has just
  // died may still hold it for a moment. Either settles quickly.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each round tries the lock before the socket, so a primary that dies during the wait is
    // replaced. 100 rounds with 50 ms pauses give about five seconds.
    if (guard.become_primary()) return guard;
    // become_primary() returns straight after the failed open(), so errno still holds its reason.
    if (guard.lock_fd_ == -2) {
      return std::unexpected(fmt::format("cannot use {}: {}", guard.lock_path_.string(), errno_text(errno)));
    }
    if (deliver(guard.socket_path_, line)) {
      guard.role_ = Role::Secondary;
      return guard;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected("the running instance does not answer on " + guard.socket_path_.string());
}

bool SingleInstanceGuard::become_primary() {
  // O_CLOEXEC matters for the lock: an flock lives as long as any copy of its descriptor, so a
  // program started from here would otherwise keep it held after this process ended.
  int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    lock_fd_ = -2;  // cannot even open the lock: a setup problem, not a busy primary
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    lock_fd_ = -1;
    return false;
  }
  lock_fd_ = fd;
  // Whatever socket file is here belongs to a primary that is gone.
  ::unlink(socket_path_.c_str());
  const auto addr = socket_address(socket_path_);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // bind() creates the socket file under the current mask, so 077 keeps group and others out. The
  // mask belongs to the whole process and is therefore put back at once.
  const mode_t old_mask = ::umask(077);
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(s, 16) != 0) {
    if (s >= 0) ::close(s);
    s = -1;
  }
  listen_fd_ = s;  // without a socket the program still runs, only later starts cannot find it
  role_ = Role::Primary;
  return true;
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept { *this = std::move(other); }

SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&& other) noexcept {
  if (this != &other) {
    close_fd(listen_fd_);
    close_fd(lock_fd_);
    lock_path_ = std::move(other.lock_path_);
    socket_path_ = std::move(other.socket_path_);
    role_ = other.role_;
    // The source is left with -1 in both descriptors, so its destructor cannot close the socket or
    // drop the lock that now belongs here.
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

SingleInstanceGuard::~SingleInstanceGuard() {
  close_fd(listen_fd_);
  if (lock_fd_ >= 0) close_fd(lock_fd_);
}

// Connections that are refused or already aborted are skipped and the next waiting one is tried,
// so none of them hides a valid request behind it. The caller owns the returned descriptor and
// must close it.
std::optional<int> SingleInstanceGuard::accept_peer() {
  while (listen_fd_ >= 0) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) return fd;
    ::close(fd);
  }
  return std::nullopt;
}

void SingleInstanceGuard::release() {
  // A secondary has no listening socket, so calling this there leaves the running primary's socket
  // file alone.
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    close_fd(listen_fd_);
  }
  if (lock_fd_ >= 0) close_fd(lock_fd_);
  role_ = Role::Secondary;
}

// Does nothing while the lock is still held. False can also mean that the lock file could not be
// opened.
bool SingleInstanceGuard::reclaim() {
  if (lock_fd_ >= 0) return true;
  return become_primary();
}

// Drains what is available and keeps it in buffer_ between calls, so after Pending call again once
// the descriptor is readable. On a blocking descriptor the loop would wait here until the peer
// closes. request() is meaningful after Done, when the text is complete.
InstanceRequestReader::Progress InstanceRequestReader::read_from(int fd) {
  char buf[4096];
  while (true) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      if (buffer_.size() > kMaxRequestBytes) return Progress::Failed;
      continue;
    }
    if (n == 0) return Progress::Done;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Pending;
    return Progress::Failed;
  }
}

}  // namespace vorlane
