#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "app_context/window_state.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

const WindowConfig& main_config() {
  static const WindowConfig config = generate_app_context().config.windows.front();
  return config;
}

// Missing, unreadable or malformed state leaves a window at its configured size and
// where the system puts it.
TEST(WindowState, MissingOrBrokenFileLeavesTheConfiguredSize) {
  testing::TempDir dir;
  const auto file = dir / ".window-state.json";
  const char* broken[] = {
      "",
      "{not json",
      "[]",
      R"({"main": 5})",
      R"({"main": {"width": 900, "height": 700}})",  // keys missing
      R"({"main": {"width": "900", "height": 700, "x": 1, "y": 2, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 0, "height": 700, "x": 1, "y": 2, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 90000000000, "height": 700, "x": 1, "y": 2, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
  };
  EXPECT_TRUE(load_window_states(file).empty());  // no file at all
  for (const char* text : broken) {
    std::ofstream(file, std::ios::trunc) << text;
    const WindowStates states = load_window_states(file);
    const auto it = states.find("main");
    const WindowPlacement p = plan_window_placement(main_config(), it == states.end() ? nullptr : &it->second);
    EXPECT_EQ(std::pair(p.width, p.height), std::pair(1280, 800)) << text;
    EXPECT_FALSE(p.position) << text;
    EXPECT_TRUE(p.visible && p.decorated && !p.maximized && !p.fullscreen) << text;
  }
}

TEST(WindowState, TheSizeFitsTheScreenAndNeverFallsBelowTheMinimum) {
  struct Case {
    int width, height, screen_width, screen_height;
    FittedSize fitted;
  };
  const Case cases[] = {
      {1280, 800, 1920, 1080, {1280, 800, 1024, 640}},
      {1280, 800, 1280, 720, {1280, 720, 1024, 640}},   // a laptop's work area below its panel
      {1280, 800, 800, 600, {800, 600, 800, 600}},      // a screen below the minimum: all of it
      {600, 400, 1920, 1080, {1024, 640, 1024, 640}},   // a saved size below the minimum
      {1280, 800, 0, 0, {1280, 800, 1024, 640}},        // no display known
  };
  for (const auto& c : cases) {
    const FittedSize f = fit_window_size(main_config(), c.width, c.height, c.screen_width, c.screen_height);
    EXPECT_EQ(std::tuple(f.width, f.height, f.min_width, f.min_height),
              std::tuple(c.fitted.width, c.fitted.height, c.fitted.min_width, c.fitted.min_height))
        << c.width << "x" << c.height << " on " << c.screen_width << "x" << c.screen_height;
  }
}

TEST(WindowState, AllSixFlagsRoundTripForEveryWindow) {
  testing::TempDir dir;
  const auto file = dir / "sub" / ".window-state.json";
  const WindowStates saved{
      {"main", WindowState{1024, 700, -20, 35, true, true, true, false}},
      {"mini", WindowState{380, 68, 900, 10, false, false, false, true}},
  };
  ASSERT_TRUE(save_window_states(file, saved));
  EXPECT_EQ(load_window_states(file), saved);

  const WindowPlacement p = plan_window_placement(mini_window_config(), &saved.at("mini"));
  EXPECT_EQ(std::pair(p.width, p.height), std::pair(380, 68));
  EXPECT_EQ(p.position, (std::pair{900, 10}));
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(p.decorated);
  EXPECT_TRUE(p.fullscreen);
}

TEST(WindowState, OneBrokenEntryDoesNotCostTheOthers) {
  const WindowStates states = parse_window_states(
      R"({"main": {"width": 1000, "height": 650, "x": 5, "y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false},
          "mini": {"width": -3}})");
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main").width, 1000);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// A state saved as hidden (as GTK's hide during the window's destruction once wrote it)
// must never keep "main" from showing; the mini window keeps its hidden state.
TEST(WindowState, MainAlwaysShowsWhateverWasSaved) {
  testing::TempDir dir;
  const auto file = dir / ".window-state.json";
  const WindowStates saved{
      {"main", WindowState{1024, 700, 10, 20, false, false, true, false}},
      {"mini", WindowState{380, 68, 900, 10, false, false, false, false}},
  };
  ASSERT_TRUE(save_window_states(file, saved));
  const WindowStates loaded = load_window_states(file);
  EXPECT_FALSE(loaded.at("main").visible);  // the file is read as written
  const WindowPlacement main = plan_window_placement(main_config(), &loaded.at("main"));
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1024, 700));
  EXPECT_FALSE(plan_window_placement(mini_window_config(), &loaded.at("mini")).visible);
}

}  // namespace
}  // namespace vorlane
