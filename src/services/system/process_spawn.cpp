/*
 * Starts a program through posix_spawn and returns without waiting for it, leaving a detached
 * thread to collect its exit status.
 */
#include "services/system/process_spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace vorlane {

std::expected<int, std::string> spawn_detached_process(const std::vector<std::string>& argv,
                                                      DetachedSpawnOptions options) {
  if (argv.empty()) return std::unexpected("nothing to start");
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which stay alive for the whole call; the null added
  // below ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the new process outlives this one and is not hit by signals
  // sent to our process group.
  sigset_t none, all;
  // A child would otherwise inherit the calling thread's blocked signals, and signals ignored here
  // would stay ignored there.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order, so descriptors 0 to 2 are replaced first and
  // everything from 3 up is closed.
  if (options.isolate_descriptors) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }

  pid_t pid = 0;
  const int rc = options.search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                                     : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used and not errno.
  if (rc != 0) return std::unexpected(std::strerror(rc));
  // pid is captured by value because the thread outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace vorlane
