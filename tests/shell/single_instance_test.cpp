/*
 * Checks that one process per name becomes the primary and that later starts pass their arguments
 * and working folder to it over a socket. Most tests hold both guards in one process and one
 * thread, so acquire has to return for a second start before the primary has accepted anything;
 * next_request then plays the primary's event loop. Only the kill test needs a real second
 * process, since a lock must outlive no process that held it.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_context/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kName = "com.vorlane.desk";

// Reads the one request waiting on the primary's socket, as the shell's event loop does.
std::optional<InstanceRequest> next_request(SingleInstanceGuard& primary) {
  pollfd listen{primary.listen_fd(), POLLIN, 0};
  // Waits without a time limit, so call this only after another start has handed over a request.
  if (::poll(&listen, 1, -1) != 1) return std::nullopt;
  auto peer = primary.accept_peer();
  if (!peer) return std::nullopt;
  // One reader serves the whole loop because it keeps the part of a request that has already
  // arrived.
  InstanceRequestReader reader;
  for (;;) {
    const auto progress = reader.read_from(*peer);
    if (progress == InstanceRequestReader::Progress::Pending) {
      // Sleeps until more bytes come or the peer closes; reading again at once would only spin.
      pollfd p{*peer, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    ::close(*peer);
    if (progress == InstanceRequestReader::Progress::Failed) return std::nullopt;
    return reader.request();
  }
}

TEST(SingleInstance, SecondStartHandsItsRequestToThePrimary) {
  testing::TempDir dir;
  auto primary = SingleInstanceGuard::acquire(dir.path(), kName, {{}, "/first"});
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->role(), SingleInstanceGuard::Role::Primary);

  // A leading dash, a non-ASCII letter, a space and quotes must all arrive unchanged.
  const InstanceRequest second_start{{"--x", "ü \"quoted\""}, "/home/someone"};
  auto second = SingleInstanceGuard::acquire(dir.path(), kName, second_start);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::Secondary);
  EXPECT_FALSE(second->holds_lock());
  EXPECT_EQ(next_request(*primary), second_start);
}

TEST(SingleInstance, NextStartTakesOverAfterThePrimaryWasKilled) {
  testing::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto guard = SingleInstanceGuard::acquire(dir.path(), kName, {});
    // 'S' also covers a failed acquire, so the parent goes on only when the child really is the
    // primary.
    const char role = guard && guard->role() == SingleInstanceGuard::Role::Primary ? 'P' : 'S';
    (void)!::write(ready[1], &role, 1);
    // The child has to stay alive to keep the lock, and must never return into the test runner,
    // which would run the remaining tests twice.
    for (;;) ::pause();
  }
  char role = 0;
  // Blocks until the child has its role; a kill before that could hit it before it took the lock.
  ASSERT_EQ(::read(ready[0], &role, 1), 1);
  ASSERT_EQ(role, 'P');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The dead primary's socket file is still there; the lock went with the process.
  ASSERT_TRUE(fs::exists(dir / "com.vorlane.desk.sock"));

  auto next = SingleInstanceGuard::acquire(dir.path(), kName, {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstanceGuard::Role::Primary);
  // A third start proves that the new primary listens on a working socket where the dead one's
  // file was.
  auto third = SingleInstanceGuard::acquire(dir.path(), kName, {{}, "/third"});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role(), SingleInstanceGuard::Role::Secondary);
  EXPECT_EQ(next_request(*next), (InstanceRequest{{}, "/third"}));
}

// A restart lets go of the guard before the new process starts: that process becomes
// the primary instead of handing itself back.
TEST(SingleInstance, ReleasedGuardLetsTheNextStartBecomePrimaryAndCanBeReclaimed) {
  testing::TempDir dir;
  auto old = SingleInstanceGuard::acquire(dir.path(), kName, {});
  ASSERT_TRUE(old && old->role() == SingleInstanceGuard::Role::Primary);
  old->release();
  // Release also closes the door to new requests, yet the object stays usable for reclaim.
  EXPECT_EQ(old->listen_fd(), -1);

  {
    // The end of this block destroys the new guard and frees the lock, which is what lets the
    // reclaim after it succeed.
    auto fresh = SingleInstanceGuard::acquire(dir.path(), kName, {});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->role(), SingleInstanceGuard::Role::Primary);
    EXPECT_FALSE(old->reclaim());  // the new primary keeps it
  }
  EXPECT_TRUE(old->reclaim());  // the new process never started
  auto later = SingleInstanceGuard::acquire(dir.path(), kName, {{}, "/later"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->role(), SingleInstanceGuard::Role::Secondary);
  // The request arrives through the old guard, so reclaim brings back the socket as well as the
  // lock.
  EXPECT_EQ(next_request(*old), (InstanceRequest{{}, "/later"}));
}

TEST(SingleInstance, RuntimeFolderComesFromTheEnvironment) {
  testing::TempDir root;
  testing::ScopedUserEnvironment env(root.path());
  auto dir = single_instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root / "runtime");
}

TEST(SingleInstance, MalformedRequestsAreNotRequests) {
  // A good request must decode first, or a decoder that refuses everything would pass the loop
  // below.
  EXPECT_EQ(decode_instance_request(encode_instance_request({{"a"}, "/w"})), (InstanceRequest{{"a"}, "/w"}));
  for (const char* bad : {"", "{}", "[1]", R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":3})"}) {
    EXPECT_FALSE(decode_instance_request(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorlane
