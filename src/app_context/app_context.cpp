/*
 * Decides which addresses belong to the application, checks version texts, and builds the context
 * and window settings the shell starts with. generate_app_context copies the constants into the
 * configuration, stops with an exception on a bad version, and then adds the main window, the
 * borrowed permission set and file table, and a freshly drawn icon. The icon is computed, not
 * loaded: render_app_icon averages several calls of sample per pixel, and sample asks the tile and
 * trend-line tests which colour a point has. Nothing here keeps mutable state.
 */
#include "app_context/app_context.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "services/system/data_dir.hpp"

namespace vorlane {

bool is_app_origin_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_app_page_uri(std::string_view uri) {
  if (!is_app_origin_uri(uri)) return false;
  auto rest = uri.substr(kAppOrigin.size());
  // Without a query or fragment the search gives npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // The scheme serves the page for the bare origin and "/" as well.
  return rest.empty() || rest == "/" || rest == kAppPageUrl.substr(kAppOrigin.size());
}

namespace {

bool is_numeric_identifier(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  // A lone "0" is a number here, "01" is not.
  return s.size() == 1 || s.front() != '0';
}

bool is_dotted_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot; after "a." the start equals the length, which
    // substr accepts and answers with an empty part.
    if (part.empty()) return false;
    if (!std::all_of(part.begin(), part.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  auto core = text;
  std::string_view pre, build;
  // The build part is cut off first because it may hold hyphens itself: in "1.0.0+a-b" the hyphen
  // must not start a prerelease. For the same reason only the first hyphen of the remainder
  // splits, so "1.0.0-x-y" has the prerelease "x-y".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!is_dotted_identifiers(build)) return false;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!is_dotted_identifiers(pre)) return false;
  }
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = core.find('.', start);
    const auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_numeric_identifier(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

WindowConfig mini_window_config() {
  WindowConfig w;
  w.label = std::string(kMiniWindowLabel);
  w.title = "迷你盯盘";
  // The same page as the main window; the label is what tells the two apart.
  w.url = std::string(kAppPageUrl);
  w.width = 380;
  w.height = 68;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

AppContext generate_app_context() {
  AppContext ctx;
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kAppVersion);
  ctx.config.identifier = std::string(kAppIdentifier);
  if (!is_semantic_version(ctx.config.version)) {
    throw std::runtime_error("the application version \"" + ctx.config.version + "\" is not a semantic version");
  }
  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.title = std::string(kProductName);
  main.url = std::string(kAppPageUrl);
  // The pages are laid out for a laptop screen: 800 x 600 broke figures and dialogs.
  main.width = 1280;
  main.height = 800;
  main.min_width = 1024;
  main.min_height = 640;
  ctx.config.windows.push_back(std::move(main));
  // Only a pointer is kept, so the set must outlive the context.
  ctx.permissions = &app_permission_set();
  ctx.assets = embedded_files();
  ctx.default_icon = render_app_icon(16);
  return ctx;
}

namespace {

// The artwork is laid out in fractions of the tile's side, with y growing downwards, so the line
// rises from 0.68 to 0.32. A stroke of 0.085 is 1.36 pixels wide at size 16 and about 87 at 1024.
constexpr double kCorner = 0.22;
constexpr std::array<std::array<double, 2>, 4> kTrend{{{0.2, 0.68}, {0.4, 0.5}, {0.55, 0.6}, {0.8, 0.32}}};
constexpr double kStroke = 0.085;
constexpr double kDot = 0.075;

// Measures the distance to the nearest point of the inner square from 0.22 to 0.78. The corner (0,
// 0) has a squared distance of 0.0968, above 0.0484, and is outside; (0.1, 0.5) has 0.0144 and is
// inside.
bool inside_rounded_tile(double x, double y) {
  const double cx = std::clamp(x, kCorner, 1 - kCorner);
  const double cy = std::clamp(y, kCorner, 1 - kCorner);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCorner * kCorner;
}

double distance_to_segment(double px, double py, const std::array<double, 2>& a, const std::array<double, 2>& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  // The projection is clamped to the segment, which gives the line round ends and joints. The two
  // points must differ, or this divides zero by zero.
  const double t = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

bool on_trend(double x, double y) {
  for (std::size_t i = 1; i < kTrend.size(); ++i) {
    if (distance_to_segment(x, y, kTrend[i - 1], kTrend[i]) <= kStroke / 2) return true;
  }
  return std::hypot(x - kTrend.back()[0], y - kTrend.back()[1]) <= kDot;
}

// Alpha is either 0 or 255 here; soft edges come only from the averaging in render_app_icon.
// Halfway down the gradient, t = 0.5 gives (50, 115, 235).
std::array<double, 4> sample(double x, double y) {
  if (!inside_rounded_tile(x, y)) return {0, 0, 0, 0};
  if (on_trend(x, y)) return {255, 255, 255, 255};
  const double t = (x + y) / 2;  // light at the top left, deep at the bottom right
  return {std::round(70 - 40 * t), std::round(150 - 70 * t), std::round(250 - 30 * t), 255};
}

}  // namespace

RgbaImage render_app_icon(int size) {
  RgbaImage img;
  img.width = img.height = size;
  img.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  // Fewer samples per pixel at large sizes, where the edges are long and smooth anyway.
  const int ss = size >= 512 ? 2 : 4;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double sum[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          const auto c = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size);
          // Colours are weighted by alpha so that the black of transparent samples does not darken
          // the rim. With 8 of 16 samples white and the others outside, the pixel becomes white
          // with alpha 128, not grey.
          for (int k = 0; k < 3; ++k) sum[k] += c[k] * c[3];
          sum[3] += c[3];
        }
      }
      auto* o = &img.pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      o[3] = static_cast<std::uint8_t>(std::lround(sum[3] / (ss * ss)));
      // Dividing by the summed alpha undoes the weighting; a pixel with no covered sample stays 0,
      // which avoids dividing by zero.
      for (int k = 0; k < 3; ++k) o[k] = sum[3] == 0 ? 0 : static_cast<std::uint8_t>(std::lround(sum[k] / sum[3]));
    }
  }
  return img;
}

}  // namespace vorlane
