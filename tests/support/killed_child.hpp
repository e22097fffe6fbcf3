// A change cut short the hard way: a forked child opens the two databases and runs a
// change whose hook kills it part-way, as a crash or a power cut would.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db/pool.hpp"

namespace vorlane::testing {

// Runs `body(securities, finance)` in a child with pools of its own (connections are not
// carried across fork) and returns the child's wait status. A child that could not open
// the files ends with 3, one whose body returned (nothing killed it) with 4.
template <class Body>
int status_of_killed_child(const std::filesystem::path& securities_file, const std::filesystem::path& finance_file,
                           Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    auto securities = open_database_pool(securities_file);
    auto finance = open_database_pool(finance_file);
    if (!securities || !finance) _exit(3);
    body(*securities, *finance);
    _exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

}  // namespace vorlane::testing
