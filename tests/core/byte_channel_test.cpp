#include "core/byte_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorlane {
namespace {

// Many times the ring's size, put in uneven pieces and some made in place, come out whole
// and in order, then the writer's error, which never overtakes its bytes.
TEST(ByteChannel, BytesArriveInOrderThenTheWritersError) {
  ByteChannel channel(1000);
  std::string sent;
  for (int i = 0; i < 20'000; ++i) sent += static_cast<char>('a' + i % 23);
  std::thread writer([&] {
    std::size_t at = 0;
    for (std::size_t piece = 1; at < sent.size(); piece = piece % 700 + 37) {
      const std::size_t n = std::min(piece, sent.size() - at);
      if (piece % 2 == 0) {
        const std::span<char> room = channel.room();
        const std::size_t made = std::min(n, room.size());
        std::copy_n(sent.data() + at, made, room.data());
        channel.commit(made);
        at += made;
      } else {
        ASSERT_TRUE(channel.put(sent.data() + at, n));
        at += n;
      }
    }
    channel.finish("source gone");
  });
  std::string got;
  char buffer[333];
  for (;;) {
    auto n = channel.take(buffer);
    if (!n) {
      EXPECT_EQ(n.error(), "source gone");
      break;
    }
    ASSERT_NE(*n, 0u);
    got.append(buffer, *n);
  }
  writer.join();
  EXPECT_TRUE(got == sent);
}

TEST(ByteChannel, AReaderThatGoesFreesAWaitingWriter) {
  ByteChannel channel(64);
  std::thread writer([&] {
    const std::string block(1000, 'x');
    EXPECT_FALSE(channel.put(block.data(), block.size()));  // waits on a full ring until the close
    EXPECT_TRUE(channel.room().empty());
  });
  char buffer[16];
  ASSERT_TRUE(channel.take(buffer));
  channel.close();
  writer.join();
}

TEST(ByteChannel, AWriterDoneWithoutBytesEndsTheRead) {
  ByteChannel channel(64);
  channel.finish(std::nullopt);
  char buffer[16];
  auto n = channel.take(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace vorlane
