#pragma once
// The largest picture the program takes, for the picture module and the GIF page alike:
// at most 16000 pixels a side and 128 million pixels in all. Header only, so a module may
// share the limits without linking the image-conversion module.
namespace picture_limits {

inline constexpr unsigned kMaxSide = 16000;
inline constexpr unsigned long long kMaxArea = 128000000ULL;
// The reason a picture over the limits is refused (UTF-8).
inline constexpr const char* kTooLargeText = "图片尺寸超出限制（每边最多 16000 像素，总像素最多 1.28 亿）";

// True when a picture of width x height is over the limits.
inline constexpr bool OverLimits(unsigned long long width, unsigned long long height) {
  return width > kMaxSide || height > kMaxSide || width * height > kMaxArea;
}

}  // namespace picture_limits
