#include "services/journal/journal_images.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/percent_decoding.hpp"
#include "db/unicode_text.hpp"
#include "services/journal/base64.hpp"
#include "services/journal/image_format.hpp"

namespace vorlane {
namespace fs = std::filesystem;

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control(next_utf8_char(text, pos))) return true;
  }
  return false;
}

// What follows the last "/", "\" or ":", so that no folder part, drive or parent
// reference can lead outside the images folder.
std::string_view last_name_part(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves `from` to `to` inside one folder without ever replacing what is at `to`.
int rename_no_replace(int dirfd, const char* from, const char* to) {
  if (::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the flag: a hard link fails the same way on an existing name.
  if (::linkat(dirfd, from, dirfd, to, 0) != 0) return errno;
  ::unlinkat(dirfd, from, 0);
  return 0;
}

std::atomic<std::uint64_t> temp_sequence{0};

// Writes the bytes under a fresh temporary name in the folder, synced to disk.
std::expected<std::string, int> write_temporary(int dirfd, std::span<const std::uint8_t> bytes) {
  for (;;) {
    std::string temp = fmt::format(".journal-image.{}.{}.tmp", ::getpid(), temp_sequence.fetch_add(1));
    Fd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    // The umask narrowed or kept the mode; the one meant is owner read and write.
    std::expected<void, int> written;
    if (::fchmod(fd.get(), kPrivateFileMode) != 0) written = std::unexpected(errno);
    if (written) written = write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = std::unexpected(errno);
    if (written && ::close(fd.release()) != 0) written = std::unexpected(errno);
    if (!written) {
      ::unlinkat(dirfd, temp.c_str(), 0);
      return std::unexpected(written.error());
    }
    return temp;
  }
}

// The file under `name` (replacing it, or only under a name still free when `generated`
// asks for a fresh one: "x.png", then "x_1.png", ...); the name used.
std::expected<std::string, FileWriteError> store_image(const fs::path& dir, const std::string& name, bool generated,
                                                       std::span<const std::uint8_t> bytes) {
  auto failure = [](int err) { return std::unexpected(FileWriteError::from_errno(err)); };
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return failure(errno);
  auto temp = write_temporary(dirfd.get(), bytes);
  if (!temp) return failure(temp.error());
  std::string used = name;
  int err = 0;
  if (!generated) {
    // rename() replaces a link itself, never the file it points to.
    if (::renameat(dirfd.get(), temp->c_str(), dirfd.get(), used.c_str()) != 0) err = errno;
  } else {
    const std::string stem = name.substr(0, name.size() - 4);  // without ".png"
    for (int n = 1;; ++n) {
      err = rename_no_replace(dirfd.get(), temp->c_str(), used.c_str());
      if (err != EEXIST || n > 1000) break;
      used = fmt::format("{}_{}.png", stem, n);
    }
  }
  if (err != 0) {
    ::unlinkat(dirfd.get(), temp->c_str(), 0);
    return failure(err);
  }
  // The new name itself must survive a crash too.
  ::fsync(dirfd.get());
  return used;
}

// WHATWG percent-decoding: "%" followed by two hex digits is that byte; any other "%"
// stays as it is.
// The user's data folder as saving resolved it, without creating or probing anything.
std::optional<fs::path> existing_user_folder(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  auto app_dir = resolve_app_data_dir(folders);
  if (!app_dir) return std::nullopt;
  auto chosen = read_storage_path_config(folders);
  if (!chosen) return std::nullopt;
  const fs::path root = *chosen ? **chosen : *app_dir;
  return root / "users" / user_folder_name(user_id);
}

}  // namespace

bool is_plain_image_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         !has_control_character(name);
}

std::string generated_image_name(const Clock& clock) {
  using namespace std::chrono;
  const auto now = clock.now_utc();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(ms);
  auto millis = ms - seconds;
  if (millis.count() < 0) {
    millis += std::chrono::seconds(1);
    seconds -= std::chrono::seconds(1);
  }
  const time_t t = static_cast<time_t>(seconds.count());
  struct tm local {};
  localtime_r(&t, &local);
  return fmt::format("journal_{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}.png", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis.count());
}

PlainResult<SavedJournalImage> save_journal_image(const KnownFolders& folders,
                                                  std::optional<std::string_view> user_id, const Clock& clock,
                                                  const SaveJournalImageInput& input) {
  auto user_dir = resolve_user_data_dir(folders, user_id);
  if (!user_dir) return plain_fail(user_dir.error().text());
  const fs::path dir = *user_dir / kJournalImagesFolder;
  std::error_code made;
  create_private_directories(dir, made);
  if (made && is_out_of_space(made.value())) return plain_fail(std::string(kDiskFullText));
  if (made) return plain_fail(fmt::format("创建日记图片目录失败: {}", made.message()));
  tighten_private_folder(dir);

  std::string_view payload = input.base64_data;
  constexpr std::string_view kDataUrlMarker = "base64,";
  if (const std::size_t at = payload.find(kDataUrlMarker); at != std::string_view::npos) {
    payload.remove_prefix(at + kDataUrlMarker.size());
  }
  payload = trim_unicode_white_space(payload);
  if (base64_decoded_size(payload) > kMaxJournalImageBytes) return plain_fail("图片过大（上限 32 MB）");
  auto bytes = decode_base64_strict(payload);
  if (!bytes) return plain_fail(fmt::format("Base64解码失败: {}", bytes.error()));
  if (!image_content_type(*bytes)) return plain_fail("图片格式不受支持（仅支持 PNG、JPEG、GIF、WebP、BMP）");

  std::string name;
  bool generated = true;
  if (input.file_name && !has_control_character(*input.file_name)) {
    const std::string_view given = last_name_part(*input.file_name);
    if (is_plain_image_name(given)) {
      name = std::string(given);
      generated = false;
    }
  }
  if (generated) name = generated_image_name(clock);

  auto stored = store_image(dir, name, generated, *bytes);
  if (!stored) {
    if (stored.error().no_space()) return plain_fail(std::string(kDiskFullText));
    return plain_fail(fmt::format("写入日记图片失败: {}", stored.error()));
  }
  SavedJournalImage saved;
  saved.relative_path = fmt::format("{}/{}", kJournalImagesFolder, *stored);
  saved.file_name = *stored;
  saved.full_path = path_text(dir / *stored);
  saved.markdown_snippet = fmt::format("![复盘截图]({})", saved.relative_path);
  return saved;
}

JournalImageFile::JournalImageFile(JournalImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), content_type_(other.content_type_) {}

JournalImageFile& JournalImageFile::operator=(JournalImageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    content_type_ = other.content_type_;
  }
  return *this;
}

JournalImageFile::~JournalImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<JournalImageFile> open_journal_image(const KnownFolders& folders,
                                                   std::optional<std::string_view> user_id, std::string_view uri) {
  if (!uri.starts_with(kJournalImageUriPrefix)) return std::nullopt;
  const std::string_view encoded = uri.substr(kJournalImageUriPrefix.size());
  if (encoded.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  const std::string name = percent_decode(encoded);
  if (!is_plain_image_name(name)) return std::nullopt;

  const auto user_dir = existing_user_folder(folders, user_id);
  if (!user_dir) return std::nullopt;
  std::error_code ec;
  const fs::path images = fs::canonical(*user_dir / kJournalImagesFolder, ec);
  if (ec || !fs::is_directory(images, ec)) return std::nullopt;

  // Opened first and judged by what was opened, so a link swapped in between the check
  // and the read cannot lead anywhere else. O_NONBLOCK keeps a planted FIFO from
  // stalling the window thread.
  Fd fd(::open((images / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd.get()), ec);
  if (ec || real == images || !is_same_or_inside(real, images)) return std::nullopt;

  std::uint8_t head[kImageSignatureBytes] = {};
  const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  if (got <= 0) return std::nullopt;
  const auto type = image_content_type(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got)));
  if (!type) return std::nullopt;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return JournalImageFile(fd.release(), static_cast<std::uint64_t>(st.st_size), *type);
}

}  // namespace vorlane
