#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "video/new_image_callback.h"

// Pictures for the view tests: made in memory, or read back from files and
// screenshots through ImageMagick's PPM output.
namespace viewtest {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A picture whose quadrants are red (top left), green (top right), blue
// (bottom left) and white (bottom right); the buffer lives in the handle.
inline CDecodedImagePtr QuadrantImage(int32_t width, int32_t height, Rgb tl = kRed, Rgb tr = kGreen,
                                      Rgb bl = kBlue, Rgb br = kWhite) {
  struct Owned : CDecodedImage {
    std::vector<uint8_t> bytes;
  };
  auto image = std::make_shared<Owned>();
  image->width = width;
  image->height = height;
  image->pitch = Bgr24Pitch(width);
  image->bytes.assign(static_cast<size_t>(image->pitch) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = y < height / 2 ? (x < width / 2 ? tl : tr) : (x < width / 2 ? bl : br);
      uint8_t* p = &image->bytes[static_cast<size_t>(y) * image->pitch + x * 3];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  image->pixels = image->bytes.data();
  return image;
}

inline CDecodedImagePtr SolidImage(int32_t width, int32_t height, Rgb c) {
  return QuadrantImage(width, height, c, c, c, c);
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Pixels of colour c inside [x0, x1) x [y0, y1).
  int Count(Rgb c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == c;
    return n;
  }
  // Pixels within tol of c in every channel (glyph cores among smoothed edges).
  int CountNear(Rgb c, int tol, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb p = At(x, y);
        n += std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
      }
    return n;
  }
};

// Runs a command that writes a binary PPM (P6, depth 8) to its output.
inline Picture ReadPpmFrom(const std::string& command) {
  Picture pic;
  std::unique_ptr<FILE, int (*)(FILE*)> in(popen(command.c_str(), "r"), &pclose);
  if (!in) return pic;
  int maxval = 0;
  if (std::fscanf(in.get(), "P6 %d %d %d", &pic.width, &pic.height, &maxval) != 3 || maxval != 255) return {};
  std::fgetc(in.get());
  pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
  if (std::fread(pic.rgb.data(), 1, pic.rgb.size(), in.get()) != pic.rgb.size()) return {};
  return pic;
}

inline Picture ReadPictureFile(const std::string& path) {
  return ReadPpmFrom("convert '" + path + "' -depth 8 ppm:- 2>/dev/null");
}

}  // namespace viewtest
