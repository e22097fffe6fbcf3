/*
 * Compares the files built into the program with the front-end build on disk and checks how they
 * are looked up. A request address is first mapped to a table path, the table is then searched for
 * exactly that path, and the entry found is decompressed for serving. The tests take these steps
 * one at a time, so a failure points to the step that broke.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app_context/embedded_files.hpp"
#include "app_context/embedded_lookup.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // Binary mode keeps line ends as they are, which a comparison byte for byte depends on.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file the front-end build wrote is in the table under its path, and comes out
// byte for byte, with the type the web view needs to run it.
TEST(EmbeddedFiles, ServesEveryFileOfTheFrontEndBuild) {
  const fs::path dist = VORLANE_FRONTEND_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    // Table paths start with a slash and use forward slashes, so assets/index.js below the build
    // directory becomes /assets/index.js.
    const std::string path = "/" + fs::relative(item.path(), dist).generic_string();
    on_disk.insert(path);
    const EmbeddedFile* file = find_embedded_file(path);
    ASSERT_NE(file, nullptr) << path;
    auto served = decompress_embedded_file(*file);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(*served, read_file(item.path())) << path;
    EXPECT_EQ(file->content_type, content_type_for_path(path));
    // Data that does not compress may grow, but by no more than 15 bytes.
    EXPECT_LT(file->stored_size, file->served_size + 16) << path;
  }
  std::set<std::string> in_table;
  for (const auto& f : embedded_files()) in_table.insert(std::string(f.path));
  // The loop proved that each file on disk is in the table; equal sets also rule out entries whose
  // file is gone.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(on_disk.contains("/index.html"));
}

TEST(EmbeddedFiles, PageAndScriptsCarryWhatThePageNeeds) {
  const EmbeddedFile* page = find_embedded_file("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->content_type, "text/html");
  const auto html = decompress_embedded_file(*page);
  ASSERT_TRUE(html);
  // Dark before any script runs.
  EXPECT_NE(html->find("class=\"dark\""), std::string::npos);

  const EmbeddedFile* script = find_embedded_file("/assets/index.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->content_type, "text/javascript");  // modules run only with a JavaScript type
  // A SHA-256 digest has 32 bytes, so its base64 form always ends in a single equals sign. The
  // quotes belong to the value, as a content security policy expects them.
  EXPECT_TRUE(script->script_hash.starts_with("'sha256-") && script->script_hash.ends_with("='"))
      << script->script_hash;
  EXPECT_TRUE(page->script_hash.empty());
}

TEST(EmbeddedFiles, PathsOutsideTheTableAreNotFound) {
  // The lookup folds no case and resolves no dots. Even a bare slash fails here, since turning it
  // into /index.html is the job of the request mapping.
  for (const char* path : {"/missing.js", "index.html", "/index.html/", "/INDEX.HTML", "/assets/../index.html",
                           "/assets/index.js%00", "", "/"}) {
    EXPECT_EQ(find_embedded_file(path), nullptr) << path;
  }
}

TEST(EmbeddedFiles, RequestPathsMapToTablePaths) {
  struct Case {
    const char* request;
    const char* table;
  };
  for (const Case& c : {Case{"", "/index.html"}, Case{"/", "/index.html"}, Case{"/index.html?x=1", "/index.html"},
                        Case{"/assets/index.js#top", "/assets/index.js"}, Case{"icons/32x32.png", "/icons/32x32.png"}}) {
    EXPECT_EQ(embedded_request_path(c.request), c.table) << c.request;
  }
}

}  // namespace
}  // namespace vorlane
