#pragma once
#include <cstdint>
#include <string>

#include "platform/sdl/sdl_handles.h"

// The off-screen picture every paint is composed into: rows top-down, four
// bytes per pixel (blue, green, red, unused) so that it reaches the screen
// without conversion. Text is drawn with DejaVu Sans.
class COffscreenSurface {
 public:
  enum class EAlign { LeftBottom, CenterBaseline };

  COffscreenSurface() = default;
  COffscreenSurface(const COffscreenSurface&) = delete;
  COffscreenSurface& operator=(const COffscreenSurface&) = delete;

  // Makes (or keeps, when the size is unchanged) the picture; its content is
  // undefined until drawn. False for a size below 1 x 1 or without memory.
  bool Create(int width, int height);
  int Width() const;
  int Height() const;
  int Pitch() const;
  static constexpr int kBytesPerPixel = 4;
  const uint8_t* Pixels() const;
  uint8_t* MutablePixels();
  SDL_Surface* Native() const { return surface_.get(); }

  void Fill(uint8_t r, uint8_t g, uint8_t b);
  void FillRect(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b);
  void SetTextColor(uint8_t r, uint8_t g, uint8_t b);
  // Opaque: text cells are filled with the colour; otherwise only glyphs show.
  void SetTextBackground(bool opaque, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0);
  // LeftBottom: (x, y) is the left end of the text cell's bottom edge.
  // CenterBaseline: (x, y) is the middle of the text's baseline.
  void TextOut(int x, int y, const std::string& utf8, EAlign align);
  // Puts a bottom-up 24-bit bitmap with its top-left corner at (0, 0),
  // clipped to the picture.
  void DrawBottomUp(const uint8_t* pixels, int width, int height, int pitch);

  // Pixel at (x, y) as 0xRRGGBB; 0 outside.
  uint32_t PixelAt(int x, int y) const;
  bool SaveBmp(const std::string& path) const;

  // Height of one text line in pixels (0 when no font could be loaded).
  static int LineHeight();
  // Width of the text in pixels as TextOut draws it (0 without a font).
  static int TextWidth(const std::string& utf8);

 private:
  SdlSurfacePtr surface_;
  uint8_t text_[3] = {0, 0, 0};
  uint8_t back_[3] = {0, 0, 0};
  bool opaque_ = false;
};
