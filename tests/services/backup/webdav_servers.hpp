// Real WebDAV servers for the tests: Apache httpd with mod_dav and lighttpd with
// mod_webdav, each started from a config file in a temporary folder on a free loopback
// port, with Basic authentication for one user, and stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the environment as an argument, so the child processes inherit this one's
// variables only because spawn() hands environ over.
extern char** environ;

namespace vorlane::testing {

// The zeroed sin_port asks the kernel to pick a free port, and getsockname reads back which one it
// chose. The socket is closed before returning so that the server can bind the same number.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A bare TCP connect that sends no HTTP, so true means the port is listening, not that the WebDAV
// setup works.
inline bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Owns one server process: the constructor writes the config, starts the server and waits for its
// port, and the destructor stops it. The folder passed in must outlive the object.
class WebdavServer {
 public:
  enum class Kind { Apache, Lighttpd };
  static constexpr const char* kUser = "backup-user";
  // The colon and the non-ASCII characters are deliberate test data: Basic credentials join user
  // and password with a colon, so only the first colon may split them.
  static constexpr const char* kPassword = "s3cret:密码";

  WebdavServer(Kind kind, const std::filesystem::path& dir) : kind_(kind), dir_(dir), port_(free_loopback_port()) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "root" / "dav");
    fs::create_directories(dir_ / "run");
    // When the tests run as root, Apache serves as "nobody", which must reach the folder.
    for (const fs::path& p : {dir_, dir_ / "root", dir_ / "root" / "dav", dir_ / "run"}) {
      fs::permissions(p, fs::perms::all);
    }
    const std::string users = (dir_ / "users.htpasswd").string();
    // Creates the file (-c) with a bcrypt hash (-B) of the password given as an argument (-b).
    // run() waits for the tool to exit, so the file exists before its permissions are set.
    run({"/usr/bin/htpasswd", "-cbB", users, kUser, kPassword});
    fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                               fs::perms::group_read);
    if (kind_ == Kind::Apache) {
      const std::string m = "/usr/lib/apache2/modules/";
      std::ofstream conf(dir_ / "httpd.conf");
      conf << "ServerRoot " << dir_.string() << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port_ << "\n"
           << "PidFile " << (dir_ / "run" / "httpd.pid").string() << "\nErrorLog " << (dir_ / "error.log").string()
           << "\nDefaultRuntimeDir " << (dir_ / "run").string() << "\nMutex file:" << (dir_ / "run").string()
           << "\n";
      // Each name expands to one line, for example "LoadModule dav_module
      // /usr/lib/apache2/modules/mod_dav.so".
      for (const char* mod : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user",
                              "dav", "dav_fs", "alias"}) {
        conf << "LoadModule " << mod << "_module " << m << "mod_" << mod << ".so\n";
      }
      if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
      conf << "DavLockDB " << (dir_ / "run" / "davlock").string() << "\nDocumentRoot "
           << (dir_ / "root").string() << "\n<Directory " << (dir_ / "root").string() << ">\n"
           << "  Dav On\n  AuthType Basic\n  AuthName dav\n  AuthUserFile " << users
           << "\n  Require valid-user\n</Directory>\n";
      // Closing flushes the config to disk before the server starts and reads it.
      conf.close();
      // In the foreground the spawned pid stays the server itself, which the destructor signals
      // and waits for. The -D given to lighttpd does the same.
      pid_ = spawn({"/usr/sbin/apache2", "-f", (dir_ / "httpd.conf").string(), "-DFOREGROUND"});
    } else {
      std::ofstream conf(dir_ / "lighttpd.conf");
      conf << "server.document-root = \"" << (dir_ / "root").string() << "\"\nserver.port = " << port_
           << "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" << (dir_ / "error.log").string() << "\"\n"
           << "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")\n"
           << "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n"
           << "auth.backend = \"htpasswd\"\nauth.backend.htpasswd.userfile = \"" << users << "\"\n"
           << "auth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", \"require\" => "
              "\"valid-user\" ) )\n";
      conf.close();
      pid_ = spawn({"/usr/sbin/lighttpd", "-D", "-f", (dir_ / "lighttpd.conf").string()});
    }
    // Polls for at most 500 × 10 ms, about 5 seconds. Running out of tries raises no error here,
    // so tests check running() first.
    for (int i = 0; i < 500 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Waiting after SIGTERM reaps the child, so the server has ended before its folder can be
  // removed.
  ~WebdavServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // A copy would signal and wait for the same pid a second time.
  WebdavServer(const WebdavServer&) = delete;
  WebdavServer& operator=(const WebdavServer&) = delete;

  bool running() const { return pid_ > 0 && accepts(port_); }
  std::string name() const { return kind_ == Kind::Apache ? "apache" : "lighttpd"; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/"; }
  // The same place as endpoint() seen from the disk, one level deeper. The constructor does not
  // create this last folder.
  std::filesystem::path remote_folder() const { return dir_ / "root" / "dav" / "Vorlane"; }
  std::string error_log() const {
    std::ifstream in(dir_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Returns the pid, or -1 if the start failed. argv[0] must be a full path, as posix_spawn does
  // not search PATH, and argv borrows its pointers from args.
  static pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
  }
  static void run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }

  Kind kind_;
  std::filesystem::path dir_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace vorlane::testing
