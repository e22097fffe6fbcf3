// Two small images written once by a real encoder (ImageMagick 6.9:
//   convert -size 2x2 xc:'#3b82f6' -strip shot.png
//   convert -size 4x4 xc:'#ef4444' -strip -quality 80 shot.jpg)
// and kept as their Base64 text, the form in which the page sends a pasted screenshot.
#pragma once

#include <string_view>

namespace vorlane::testing {

inline constexpr std::string_view kPngFixtureBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEU7gvbSL5pLAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC";

inline constexpr std::string_view kJpegFixtureBase64 =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYn"
    "KSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgo"
    "KCgoKCgoKCj/wAARCAAEAAQDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAT/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QA"
    "FQEBAQAAAAAAAAAAAAAAAAAABgf/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCMAeWF/9k=";

}  // namespace vorlane::testing
