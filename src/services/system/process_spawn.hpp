// Starting a program that outlives this one.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace vorlane {

struct DetachedSpawnOptions {
  // Look argv[0] up in PATH (posix_spawnp); otherwise it is a path.
  bool search_path = true;
  // Standard input, output and error on /dev/null and every other descriptor closed, so
  // the child holds none of this process's files, sockets or pipes.
  bool isolate_descriptors = false;
};

// posix_spawn in a session of its own, signal mask and dispositions at their defaults;
// the child is reaped by a thread of its own so it never lingers as a zombie. Returns the
// child's pid; the error is the system's text.
std::expected<int, std::string> spawn_detached_process(const std::vector<std::string>& argv,
                                                      DetachedSpawnOptions options = {});

}  // namespace vorlane
