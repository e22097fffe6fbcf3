/*
 * Saves pasted screenshots through the save_journal_image command, looks at what lands in the
 * user's journal_images folder, and opens the files again through the page's asset addresses. The
 * fixture fixes both the clock and the local time zone, which makes generated file names
 * predictable. Saving decides the file's name and checks its content; serving goes by address and
 * by content again, so several tests plant links, folders and foreign files directly in the
 * folder. The current user comes from the application state, which the last test switches.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <sodium.h>

#include "cmd/journal/journal_commands.hpp"
#include "services/journal/base64.hpp"
#include "services/journal/image_fixtures.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// An error reply is a JSON string, so expected messages need the same quoting and escaping.
std::string plain(const std::string& text) { return Json(text).dump(); }

// A file that cannot be opened reads as empty, which then fails the comparison with a fixture's
// bytes.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string decoded(std::string_view base64) {
  auto bytes = decode_base64_strict(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad fixture>");
}

// Standard padded Base64, as a browser writes a data URL.
std::string encode_base64(std::string_view bytes) {
  // The computed length includes a terminating NUL, for which sodium_bin2base64 needs room: one
  // byte takes four characters plus the NUL, five in all.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The machine's zone, five hours behind UTC and far from UTC+8, for as long as it lives.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    // Copied into a string because setenv may invalidate the pointer getenv returned. TZ belongs
    // to the whole process, and tzset must follow the change for local time conversions to pick it
    // up.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty means TZ was not set at all, which the destructor restores by unsetting it rather than
  // by writing an empty value.
  std::optional<std::string> saved_;
};

// 2024-05-06 19:30:15.042 UTC: 14:30:15.042 in the zone below, 2024-05-07 03:30 at UTC+8.
std::chrono::system_clock::time_point save_instant() {
  // At this instant the local hour differs from UTC and the local date from UTC+8, so a name built
  // in the wrong zone shows at once.
  return std::chrono::sys_days(std::chrono::year{2024} / 5 / 6) + std::chrono::hours(19) + std::chrono::minutes(30) +
         std::chrono::milliseconds(15'042);
}

class JournalImagesTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    clock.set(save_instant());
  }
  fs::path user_dir() const { return roaming() / "users" / "default"; }
  fs::path images() const { return user_dir() / "journal_images"; }
  // Takes raw JSON, so that a test can leave out a required field.
  Reply save(const std::string& input_json) { return call("save_journal_image", R"({"input":)" + input_json + "}"); }
  // Building the input with Json escapes line ends, control characters and NULs in names. Without
  // a name the fileName key is absent, which is a different request from an empty name.
  Reply save_data(std::string_view base64, const std::optional<std::string>& name = std::nullopt) {
    Json input = {{"base64Data", base64}};
    if (name) input["fileName"] = *name;
    return call("save_journal_image", Json{{"input", input}}.dump());
  }
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; on failure the empty name lets the caller go on.
  std::string saved_name(const Reply& r) {
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? Json::parse(r.json)["fileName"].get<std::string>() : std::string();
  }
  std::optional<JournalImageFile> serve(const std::string& uri) { return open_page_journal_image(state.get(), uri); }

  // In POSIX notation a positive offset lies west of Greenwich, so XST+5 is UTC-5. As a member it
  // is in force before SetUp runs and is undone when the fixture is destroyed.
  ScopedZone zone{"XST+5"};
};

TEST_F(JournalImagesTest, APastedDataUrlIsStoredUnderALocalTimeName) {
  // The data URL's head and the trailing white space must go before decoding, as the strict
  // decoder refuses both. The content is a JPEG, yet the generated name ends in .png: the name
  // says nothing about the type.
  Reply r = save_data("data:image/jpeg;base64," + std::string(testing::kJpegFixtureBase64) + " \r\n");
  const std::string name = "journal_20240506_143015_042.png";
  // The whole reply text is compared, key order included. The second literal needs the x delimiter
  // because the Markdown link contains )" and would end a plain raw string there.
  EXPECT_EQ(r, (Reply{true, fmt::format(R"({{"relativePath":"journal_images/{0}","fileName":"{0}",)"
                                        R"x("fullPath":"{1}","markdownSnippet":"![复盘截图](journal_images/{0})"}})x",
                                        name, (images() / name).string())}));
  EXPECT_EQ(file_bytes(images() / name), decoded(testing::kJpegFixtureBase64));

  // One second later a second name; in the same millisecond the first file is kept.
  clock.set(save_instant() + std::chrono::seconds(1));
  EXPECT_EQ(saved_name(save_data(testing::kPngFixtureBase64)), "journal_20240506_143016_042.png");
  EXPECT_EQ(saved_name(save_data(testing::kPngFixtureBase64)), "journal_20240506_143016_042_1.png");
  EXPECT_EQ(file_bytes(images() / "journal_20240506_143016_042.png"), decoded(testing::kPngFixtureBase64));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(images()), fs::directory_iterator()), 3);
}

// Whatever the umask, the folder and every image are the user's alone; a folder made
// open by an older version is tightened at the next save and the next opening.
TEST_F(JournalImagesTest, TheFolderAndImagesArePrivateWhateverTheUmask) {
  // lstat looks at the entry itself rather than a link's target. A failed call returns 07777,
  // which matches neither expected mode.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
  };
  // Mask 0 removes nothing from a mode, while 0277 takes away even the owner's write bit: 0600
  // would become 0400 and 0700 would become 0500. Passing a mode at creation is therefore not
  // enough under that mask.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // The folder has to be created anew under each mask.
    fs::remove_all(images());
    // The umask is process-wide. Nothing before its restoration can leave the test early through
    // an assertion, as saved_name only records failures.
    const mode_t old_mask = ::umask(mask);
    const std::string name = saved_name(save_data(testing::kPngFixtureBase64, "shot.png"));
    ::umask(old_mask);
    EXPECT_EQ(mode(images()), 0700u);
    EXPECT_EQ(mode(images() / name), 0600u);
  }
  fs::permissions(images(), fs::perms(0755));
  saved_name(save_data(testing::kPngFixtureBase64, "again.png"));
  EXPECT_EQ(mode(images()), 0700u);
  fs::permissions(images(), fs::perms(0755));
  // Opened again on the same folders with no save in between, so the tightening must come from the
  // opening itself.
  auto reopened = init_databases(xdg_known_folders(), clock, std::nullopt, seed.source());
  ASSERT_TRUE(reopened) << reopened.error().debug_text();
  EXPECT_EQ(mode(images()), 0700u);
}

TEST_F(JournalImagesTest, GivenNamesAreCutToAPlainNameInsideTheFolder) {
  const std::string png(testing::kPngFixtureBase64);
  const std::string generated = "journal_20240506_143015_042.png";
  // Slash, backslash and colon all end a folder part, and the last part is the name. When it is
  // empty, is ".." or holds a control character, the generated name is used; blanks and Chinese
  // characters stay. The explicit length 6 keeps the NUL inside "x\0.png".
  const std::pair<std::string, std::string> cases[] = {
      {"shot.png", "shot.png"},          {"..\\..\\x.png", "x.png"},   {"../../y.png", "y.png"},
      {"C:evil.png", "evil.png"},        {"a/b\\c:d.png", "d.png"},    {"..", generated},
      {"dir/", generated},               {"..\\", generated},          {"", generated},
      {std::string("x\0.png", 6), generated}, {"tab\there.png", generated},  {"名 字.png", "名 字.png"},
  };
  for (const auto& [given, expected] : cases) {
    // The clock stands still, so a generated file left by an earlier case would push the next one
    // to the name ending in _1.
    fs::remove(images() / generated);
    EXPECT_EQ(saved_name(save_data(png, given)), expected) << given;
    EXPECT_TRUE(fs::is_regular_file(images() / expected)) << given;
  }
  // Where ..\..\x.png would have landed, two levels above the image folder.
  EXPECT_FALSE(fs::exists(roaming() / "users" / "x.png"));

  // A given name replaces the earlier file of that name.
  ASSERT_TRUE(save_data(testing::kJpegFixtureBase64, "shot.png").ok);
  EXPECT_EQ(file_bytes(images() / "shot.png"), decoded(testing::kJpegFixtureBase64));
}

TEST_F(JournalImagesTest, ALinkUnderTheNameIsReplacedNotWrittenThrough) {
  fs::create_directories(images());
  const fs::path outside = dir.path() / "outside.txt";
  { std::ofstream(outside) << "keep me"; }
  // Writing through this link would overwrite the file outside the folder; the save must put a
  // regular file in the link's place.
  fs::create_symlink(outside, images() / "shot.png");
  ASSERT_TRUE(save_data(testing::kPngFixtureBase64, "shot.png").ok);
  EXPECT_EQ(file_bytes(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(images() / "shot.png"));
  EXPECT_EQ(file_bytes(images() / "shot.png"), decoded(testing::kPngFixtureBase64));

  // A folder under the name cannot be replaced.
  fs::create_directories(images() / "taken.png");
  Reply r = save_data(testing::kPngFixtureBase64, "taken.png");
  EXPECT_FALSE(r.ok);
  // Just the start is compared, as the rest is the cause of the failure. The escaped quote opens
  // the JSON string.
  EXPECT_TRUE(r.json.starts_with("\"写入日记图片失败: ")) << r.json;
}

TEST_F(JournalImagesTest, RefusedPayloadsWriteNoFile) {
  const std::string png(testing::kPngFixtureBase64);
  const std::string unsupported = "图片格式不受支持（仅支持 PNG、JPEG、GIF、WebP、BMP）";
  // The first two fail in the decoder, whose message is passed on with its offset. The others
  // decode, to nothing or to text, and are refused because no image signature is found.
  const std::pair<std::string, std::string> cases[] = {
      {png.substr(0, 40) + "\n" + png.substr(40), "Base64解码失败: Invalid symbol 10, offset 40."},
      {png.substr(0, png.size() - 2), "Base64解码失败: Invalid padding"},
      {"data:image/png;base64,", unsupported},
      {"", unsupported},
      {encode_base64("plain text, not an image"), unsupported},
      {encode_base64("<svg xmlns='http://www.w3.org/2000/svg'/>"), unsupported},
  };
  for (const auto& [payload, rejection] : cases) {
    EXPECT_EQ(save_data(payload), (Reply{false, plain(rejection)})) << payload;
  }
  // The folder is made before the payload is read; nothing is in it.
  EXPECT_TRUE(fs::is_directory(images()));
  EXPECT_TRUE(fs::is_empty(images()));
  EXPECT_FALSE(save(R"({"fileName":"x.png"})").ok);
}

// Called on the service: a 45 MB request text through the JSON reader would only make
// the test slow.
TEST_F(JournalImagesTest, ThePayloadIsLimitedTo32MiBBeforeDecoding) {
  const auto save_big = [&](std::string base64, const char* name) {
    return save_journal_image(state->known_folders(), std::nullopt, clock,
                              SaveJournalImageInput{std::string(name), std::move(base64)});
  };
  std::string bytes = decoded(testing::kPngFixtureBase64);
  // Zeros after the PNG's end bring it to exactly the limit; the type is still recognised from the
  // leading bytes.
  bytes.resize(kMaxJournalImageBytes, '\0');
  auto saved = save_big(encode_base64(bytes), "big.png");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(fs::file_size(images() / "big.png"), kMaxJournalImageBytes);

  // At 32 MiB the text has 44,739,244 characters including one "=", and one byte more fills that
  // last place without lengthening the text. The limit has to take the padding into account to
  // tell the two apart.
  bytes.push_back('\0');
  const std::string too_big = "图片过大（上限 32 MB）";
  auto refused = save_big(encode_base64(bytes), "bigger.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, too_big);
  // Refused by its length alone: this text would not even decode.
  refused = save_big(std::string(kMaxJournalImageBytes / 3 * 4 + 8, '!'), "bigger.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, too_big);
  EXPECT_FALSE(fs::exists(images() / "bigger.png"));
}

TEST_F(JournalImagesTest, TheResolverServesOnlyImagesInsideTheUsersFolder) {
  ASSERT_TRUE(save_data(testing::kPngFixtureBase64, "shot.png").ok);
  ASSERT_TRUE(save_data(testing::kJpegFixtureBase64, "my shot 图.png").ok);
  // Planted beside them: a link out, a link in, a folder, a text file, a FIFO.
  const fs::path outside = dir.path() / "outside.png";
  // A genuine PNG, so links to it must be refused for where it lies and not for its content.
  fs::copy_file(images() / "shot.png", outside);
  fs::create_symlink(outside, images() / "out.png");
  fs::create_symlink(images() / "shot.png", images() / "alias.png");
  fs::create_symlink("../../../../../outside.png", images() / "relative-out.png");
  fs::create_directories(images() / "folder.png");
  { std::ofstream(images() / "notes.png") << "just text"; }
  // Opening a FIFO that has no writer normally blocks, so a resolver that did so would hang this
  // test rather than fail it.
  ASSERT_EQ(mkfifo((images() / "pipe.png").c_str(), 0600), 0);
  // A real image one level above the folder gives the ".." addresses something to find; their
  // refusal is not just a missing file.
  fs::copy_file(images() / "shot.png", user_dir() / "beside.png");

  const std::string base = "asset://localhost/journal_images/";
  struct Case {
    std::string uri;
    const char* type;  // nullptr: 404
  };
  // Percent escapes are decoded before the name is judged: %73hot.png is shot.png, and %2f cannot
  // smuggle in a separator. A link is served if its target stays inside the folder, as alias.png
  // does. Queries and fragments are not stripped, and the scheme must be in lower case.
  const Case cases[] = {
      {base + "shot.png", "image/png"},
      {base + "my%20shot%20%E5%9B%BE.png", "image/jpeg"},
      {base + "%73hot.png", "image/png"},
      {base + "alias.png", "image/png"},
      {base + "out.png", nullptr},
      {base + "relative-out.png", nullptr},
      {base + "folder.png", nullptr},
      {base + "notes.png", nullptr},
      {base + "pipe.png", nullptr},
      {base + "missing.png", nullptr},
      {base + "../beside.png", nullptr},
      {base + "..%2fbeside.png", nullptr},
      {base + "%2e%2e%2fbeside.png", nullptr},
      {base + "%2E%2E", nullptr},
      {base + "..", nullptr},
      {base + ".", nullptr},
      {base, nullptr},
      {base + "..%5cbeside.png", nullptr},
      {base + "sub/shot.png", nullptr},
      {base + "shot.png%00", nullptr},
      {base + "shot.png?v=1", nullptr},
      {base + "shot.png#top", nullptr},
      {"asset://localhost/beside.png", nullptr},
      {"asset://other/journal_images/shot.png", nullptr},
      {"ASSET://localhost/journal_images/shot.png", nullptr},
      {"file://" + (images() / "shot.png").string(), nullptr},
  };
  for (const auto& c : cases) {
    auto image = serve(c.uri);
    if (c.type == nullptr) {
      EXPECT_FALSE(image) << c.uri;
      continue;
    }
    ASSERT_TRUE(image) << c.uri;
    EXPECT_EQ(image->content_type(), c.type) << c.uri;
    std::string body(image->size(), '\0');
    // Reads from the descriptor as handed over, so the check of the signature must leave its
    // position at the first byte.
    EXPECT_EQ(::read(image->fd(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
    EXPECT_EQ(body, decoded(c.type == std::string("image/png") ? testing::kPngFixtureBase64
                                                                : testing::kJpegFixtureBase64));
  }
}

TEST_F(JournalImagesTest, EachUserSeesOnlyTheirOwnImages) {
  ASSERT_TRUE(save_data(testing::kPngFixtureBase64, "shot.png").ok);
  EXPECT_TRUE(serve("asset://localhost/journal_images/shot.png"));
  // The same state object serves the next requests, so the resolver must follow the switch and not
  // remember the earlier user's folder.
  ASSERT_TRUE(call("switch_user_database", R"({"userId":"alice"})").ok);
  EXPECT_FALSE(serve("asset://localhost/journal_images/shot.png"));
  ASSERT_TRUE(save_data(testing::kJpegFixtureBase64, "shot.png").ok);
  EXPECT_TRUE(fs::exists(roaming() / "users" / "alice" / "journal_images" / "shot.png"));
  auto image = serve("asset://localhost/journal_images/shot.png");
  ASSERT_TRUE(image);
  // Both users now have a shot.png; the JPEG type proves that alice's file was opened, since the
  // default user's is a PNG.
  EXPECT_EQ(image->content_type(), "image/jpeg");
  EXPECT_FALSE(open_page_journal_image(nullptr, "asset://localhost/journal_images/shot.png"));
}

}  // namespace
}  // namespace vorlane
