/*
 * Walks a gzip-compressed tar as a stream of 512-byte blocks and writes its files below one
 * folder. GzReader supplies the decompressed bytes; unpack_tar_gz checks an entry's header,
 * settles its name, then makes a folder or copies the data. The stream only moves forward, so data
 * and padding must be read in full before the next header. The first problem ends the run with an
 * error, and what was written by then stays for the caller to remove.
 */
#include "services/updater/update_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "services/updater/file_descriptor.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

class GzReader {
 public:
  explicit GzReader(int fd) {
    // gzclose also closes the descriptor it was given, so zlib gets a duplicate. The duplicate
    // shares the file offset, so the caller's position moves too.
    const int copy = ::dup(fd);
    if (copy >= 0 && ::lseek(copy, 0, SEEK_SET) == 0) file_ = gzdopen(copy, "rb");
    // gzdopen takes the copy over only when it succeeds.
    if (file_ == nullptr && copy >= 0) ::close(copy);
    if (file_ != nullptr) gzbuffer(file_, 1 << 17);
  }
  ~GzReader() {
    if (file_ != nullptr) gzclose(file_);
  }
  bool ok() const { return file_ != nullptr; }
  // Exactly n bytes, or false at the end of the data or on damage.
  bool read(char* out, std::size_t n) {
    while (n > 0) {
      // gzread returns an int, so one call asks for at most 1 GiB.
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
      const int got = gzread(file_, out, chunk);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  gzFile file_ = nullptr;
};

// Reads a tar number: leading spaces, octal digits, then only spaces or NULs. "0000644" gives 420;
// a field without digits or with a stray character gives nullopt.
std::optional<std::uint64_t> octal(const char* field, std::size_t width) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // With v at most 2^60, v * 8 + 7 still fits in 64 bits.
    if (v > (std::uint64_t{1} << 60)) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return v;
}

// A tar text field that fills its whole width has no closing NUL, hence strnlen.
std::string field_text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

bool checksum_ok(const std::array<char, kBlock>& h) {
  const auto stored = octal(h.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field itself counts as eight spaces, as it did when the sum was made.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

// "a/./b/" -> "a/b"; nullopt for an absolute name, a ".." step or an empty name.
std::optional<std::string> clean_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::string out;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  // A name of nothing but "." and empty steps, such as "./", ends up empty here; the caller skips
  // it for a folder and refuses it for a file.
  return out;
}

// The "path" record of a pax extended header, when it has one.
std::optional<std::string> pax_path(std::string_view data) {
  std::optional<std::string> path;
  // A record is "<length> <key>=<value>" and a newline, the length counting the whole record. For
  // "16 path=abc/def" and its newline, space is 2 and the record is the 12 characters from index
  // 3. A later path replaces an earlier one; a malformed record ends the search with what was
  // found.
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) break;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return path;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len <= space + 1 || len > data.size()) return path;
    std::string_view record = data.substr(space + 1, len - space - 2);  // without the newline
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    data.remove_prefix(len);
  }
  return path;
}

std::expected<void, std::string> make_dirs(const fs::path& dest, std::string_view rel) {
  fs::path current = dest;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto slash = rel.find('/', start);
    current /= std::string(rel.substr(start, slash - start));
    // An existing folder is fine, since entries share parents. lstat does not follow links, so a
    // link in a folder's place is refused.
    if (::mkdir(current.c_str(), 0755) != 0) {
      struct stat st {};
      if (errno != EEXIST || ::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("{}: 不是目录", std::string(rel)));
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_tar_gz(int fd, const fs::path& dest, ArchiveLimits limits) {
  GzReader in(fd);
  if (!in.ok()) return std::unexpected("无法读取压缩数据");
  std::array<char, kBlock> h{};
  std::optional<std::string> long_name;
  std::uint64_t total = 0, entries = 0;
  std::vector<char> buffer(1 << 17);

  auto read_data = [&](std::uint64_t size, std::string& out) -> bool {
    const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    // Extension data is held in memory, so it is capped at 1 MiB after padding.
    if (padded > (1u << 20)) return false;
    out.resize(padded);
    if (!in.read(out.data(), padded)) return false;
    out.resize(size);
    return true;
  };

  for (;;) {
    if (!in.read(h.data(), kBlock)) return std::unexpected("归档提前结束");
    // One zero block counts as the end of the archive; nothing after it is read.
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) return {};
    if (!checksum_ok(h)) return std::unexpected("条目头校验和错误");
    if (++entries > limits.max_entries) return std::unexpected("条目过多");
    const auto size = octal(h.data() + 124, 12);
    if (!size) return std::unexpected("条目大小无效");
    const char type = h[156];

    // These entries describe others. The name from 'L' or 'x' waits in long_name for the next file
    // or folder; 'g' data is read only to get past it.
    if (type == 'L' || type == 'x' || type == 'g') {
      std::string data;
      if (!read_data(*size, data)) return std::unexpected("扩展头无效");
      if (type == 'L') long_name = std::string(data.c_str());
      if (type == 'x') {
        if (auto p = pax_path(data)) long_name = *p;
      }
      continue;
    }

    std::string raw = long_name ? *long_name : field_text(h.data(), 100);
    if (!long_name && std::string_view(h.data() + 257, 5) == "ustar") {
      const std::string prefix = field_text(h.data() + 345, 155);
      if (!prefix.empty()) raw = prefix + "/" + raw;
    }
    // Cleared here so that the name serves one entry only.
    long_name.reset();
    const auto name = clean_name(raw);
    if (!name) return std::unexpected(fmt::format("{}: 不允许的路径", raw));

    if (type == '5') {
      if (*size != 0) return std::unexpected(fmt::format("{}: 目录条目带有数据", raw));
      if (name->empty()) continue;
      if (auto made = make_dirs(dest, *name); !made) return made;
      continue;
    }
    if (type != '0' && type != '\0') {
      return std::unexpected(fmt::format("{}: 只允许普通文件和目录 (类型 '{}')", raw, type == '\0' ? '0' : type));
    }
    if (name->empty()) return std::unexpected(fmt::format("{}: 不允许的路径", raw));
    // The declared size is counted before any data is read, so an oversized entry is refused
    // before its file is made.
    total += *size;
    if (total > limits.max_total_bytes) return std::unexpected("解压后的内容过大");
    if (const auto slash = name->rfind('/'); slash != std::string::npos) {
      if (auto made = make_dirs(dest, std::string_view(*name).substr(0, slash)); !made) return made;
    }
    const auto mode = octal(h.data() + 100, 8).value_or(0644);
    // The owner can always read and write: 04777 becomes 0755, and 0444 becomes 0644.
    const mode_t perms = static_cast<mode_t>((mode & 0755) | 0600);
    const fs::path path = dest / *name;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (!out) return std::unexpected(fmt::format("{}: {}", *name, std::strerror(errno)));
    // Data is padded to whole blocks. For 700 bytes, left is 1024 and data_left 700: the loop
    // reads 1024, writes 700 and drops 324.
    std::uint64_t left = (*size + kBlock - 1) / kBlock * kBlock;
    std::uint64_t data_left = *size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!in.read(buffer.data(), n)) return std::unexpected(fmt::format("{}: 归档提前结束", *name));
      const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left));
      for (std::size_t done = 0; done < keep;) {
        const ssize_t w = ::write(out.get(), buffer.data() + done, keep - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(fmt::format("{}: {}", *name, std::strerror(errno)));
        done += static_cast<std::size_t>(w);
      }
      data_left -= keep;
      left -= n;
    }
    // The umask may have removed bits at open; fchmod sets them exactly.
    if (::fchmod(out.get(), perms) != 0) return std::unexpected(fmt::format("{}: {}", *name, std::strerror(errno)));
  }
}

}  // namespace vorlane
