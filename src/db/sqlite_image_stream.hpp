// A consistent standalone image of a live SQLite database, handed on as a stream of
// bytes, with no copy of it on disk or whole in memory.
//
// Opening pins one committed state of the source: a private connection of its own
// (open_copy_source) holds a read transaction until the stream goes, so writers on other
// connections go on meanwhile and change nothing of what the stream yields. write_to
// copies the pinned pages with SQLite's online backup into a destination that lives only
// in this stream: each page it writes goes straight on, in order, to the caller's sink.
// The bytes are those of a file in rollback-journal mode, whatever the source's mode: the
// header of the first page says so, and says how many pages follow, so the image opens
// as a database on its own. A write that would not keep the pages in order, a read of a
// page already handed on, or a first page that is not the one the copy ends with, fails
// the stream rather than give a wrong image.
//
// While a stream is open its pinned state keeps the source's write-ahead log from being
// wound back to its start; a checkpoint copies up to that state only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/file_io.hpp"

namespace vorlane {

class SqliteImageStream {
 public:
  // Takes the image's bytes in order, a page or less at a time; false stops the copy.
  using Sink = std::function<bool(std::span<const char>)>;

  // The source must exist: it is never created. The error is SQLite's or the system's
  // words, as for copy_sqlite_database.
  static std::expected<std::unique_ptr<SqliteImageStream>, FileWriteError> open(const std::filesystem::path& source);
  ~SqliteImageStream();
  SqliteImageStream(const SqliteImageStream&) = delete;
  SqliteImageStream& operator=(const SqliteImageStream&) = delete;

  // The image's length in bytes.
  std::uint64_t size() const;

  // The whole image from its first byte, given to `sink` on the calling thread; every
  // call gives the same bytes, from the same pinned state. The reason it is not whole
  // ("the reader stopped" when the sink said so).
  std::expected<void, std::string> write_to(const Sink& sink);

  struct State;

 private:
  explicit SqliteImageStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorlane
