/*
 * Pins down the fixed facts of the application: which addresses count as its page, what a valid
 * version looks like, and how its windows and icon are set up. The address tests separate two
 * questions, whether an address is the page itself and whether it merely belongs to the same
 * origin. The window and icon tests compare generated values with literals, so a deliberate change
 * there has to be made here as well.
 */
#include <gtest/gtest.h>

#include "app_context/app_context.hpp"

namespace vorlane {
namespace {

TEST(AppContext, OnlyTheAppsOwnPageCountsAsItsPage) {
  struct Case {
    const char* uri;
    bool own;
  };
  // A query or fragment does not change the answer, but the path must be empty, a slash or exactly
  // /index.html.
  for (const Case& c : {Case{"vorlane://app/index.html", true}, Case{"vorlane://app", true},
                        Case{"vorlane://app/?x#y", true}, Case{"vorlane://app/index.html?tab=1#top", true},
                        // Other paths of the scheme are no page of the app's.
                        Case{"vorlane://app/missing.html", false}, Case{"vorlane://app/assets/", false},
                        Case{"vorlane://app/x", false}, Case{"vorlane://app/index.htmlx", false},
                        Case{"vorlane://app/index.html/", false}, Case{"vorlane://app/.reply/00", false},
                        Case{"vorlane://app.evil/index.html", false},
                        Case{"vorlane://appx/index.html", false}, Case{"vorlane://other/index.html", false},
                        Case{"https://app/index.html", false}, Case{"about:blank", false}, Case{"", false}}) {
    EXPECT_EQ(is_app_page_uri(c.uri), c.own) << c.uri;
  }
  // The files it serves are those of the whole origin.
  EXPECT_TRUE(is_app_origin_uri("vorlane://app/assets/index.js"));
  // The same address is refused as a page above: the origin test looks at scheme and host and does
  // not ask whether the file exists.
  EXPECT_TRUE(is_app_origin_uri("vorlane://app/missing.html"));
  EXPECT_FALSE(is_app_origin_uri("vorlane://app.evil/assets/index.js"));
}

TEST(AppContext, VersionMustBeSemantic) {
  for (const char* good : {"0.7.1", "1.0.0-beta.2", "1.2.3+build.5", "10.20.30-rc.1+x"}) {
    EXPECT_TRUE(is_semantic_version(good)) << good;
  }
  // Three numbers are required, without leading zeros, and a hyphen or plus sign must be followed
  // by something.
  for (const char* bad : {"0.7", "0.7.1.2", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "", "v1.2.3"}) {
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  }
}

TEST(AppContext, ConfiguresMainAndTheMiniWindow) {
  const AppContext ctx = generate_app_context();
  EXPECT_EQ(ctx.config.identifier, "com.vorlane.desk");
  EXPECT_EQ(ctx.config.version, "0.7.1");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& main = ctx.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "vorlane://app/index.html");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(1024, 640));
  EXPECT_TRUE(main.decorations);
  EXPECT_EQ(ctx.default_icon.pixels.size(), 16u * 16u * 4u);

  const WindowConfig mini = mini_window_config();
  EXPECT_EQ(std::pair(mini.width, mini.height), std::pair(380, 68));
  EXPECT_FALSE(mini.decorations);
  EXPECT_TRUE(mini.transparent && mini.always_on_top && mini.skip_taskbar);
  EXPECT_EQ(mini.url, main.url);
}

TEST(AppContext, WindowIconIsA1024SquareRgbaImage) {
  const RgbaImage icon = render_app_icon(1024);
  ASSERT_EQ(icon.pixels.size(), 4'194'304u);
  // Four bytes per pixel with alpha last, so (512, 900) reads byte (900 * 1024 + 512) * 4 + 3 =
  // 3,688,451.
  auto alpha = [&](int x, int y) { return icon.pixels[(static_cast<std::size_t>(y) * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);        // rounded corner
  EXPECT_EQ(alpha(512, 900), 255);  // the tile
}

}  // namespace
}  // namespace vorlane
