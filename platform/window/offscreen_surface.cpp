/*
 * Draws into one 32-bit SDL surface per object: solid fills, SDL_ttf text, and bottom-up 24-bit
 * bitmaps copied row by row, plus pixel reads and BMP export. Text uses one process-wide font,
 * found by fontconfig and opened on first use, and every call that touches it holds that font's
 * mutex. Drawing and reading methods do nothing, or return 0 or null, until Create has made a
 * surface.
 */
#include "platform/window/offscreen_surface.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr int kFontPointSize = 12;

// Asks fontconfig for the installed file that best matches the family name, or returns an empty
// string without a configuration, pattern or match. The two substitution steps fill in the
// pattern's defaults before matching, so the result may be another family when this one is absent.
std::string FindFontFile(const char* family) {
  std::string file;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char*>(path);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return file;
}

// One font for the process; FreeType faces are not safe to share between
// threads, so every use holds the lock.
class CFont {
 public:
  static CFont& Instance() {
    static CFont font;
    return font;
  }
  std::mutex& Lock() { return lock_; }
  TTF_Font* Get() const { return font_.get(); }

 private:
  // Runs once, on the first Instance call; if TTF_Init fails, font_ stays null and initialised_
  // false, so text calls return early and TTF_Quit is skipped.
  CFont() {
    if (TTF_Init() != 0) return;
    initialised_ = true;
    const std::string file = FindFontFile("DejaVu Sans");
    if (!file.empty()) font_.reset(TTF_OpenFont(file.c_str(), kFontPointSize));
  }
  ~CFont() {
    font_.reset();  // before the library goes
    if (initialised_) TTF_Quit();
  }
  struct CFontDeleter {
    void operator()(TTF_Font* font) const { TTF_CloseFont(font); }
  };
  std::mutex lock_;
  std::unique_ptr<TTF_Font, CFontDeleter> font_;
  bool initialised_ = false;
};

}  // namespace

bool COffscreenSurface::Create(int width, int height) {
  if (width < 1 || height < 1) return false;
  if (!surface_ || surface_->w != width || surface_->h != height) {
    surface_.reset();  // before the next one is made: never two at once
    surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888));
    if (!surface_) return false;
  }
  return true;
}

int COffscreenSurface::Width() const { return surface_ ? surface_->w : 0; }
int COffscreenSurface::Height() const { return surface_ ? surface_->h : 0; }
int COffscreenSurface::Pitch() const { return surface_ ? surface_->pitch : 0; }
const uint8_t* COffscreenSurface::Pixels() const {
  return surface_ ? static_cast<const uint8_t*>(surface_->pixels) : nullptr;
}
uint8_t* COffscreenSurface::MutablePixels() { return surface_ ? static_cast<uint8_t*>(surface_->pixels) : nullptr; }

void COffscreenSurface::Fill(uint8_t r, uint8_t g, uint8_t b) {
  if (surface_) SDL_FillRect(surface_.get(), nullptr, SDL_MapRGB(surface_->format, r, g, b));
}

void COffscreenSurface::FillRect(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  if (!surface_ || width <= 0 || height <= 0) return;
  const SDL_Rect rect{x, y, width, height};
  SDL_FillRect(surface_.get(), &rect, SDL_MapRGB(surface_->format, r, g, b));
}

void COffscreenSurface::SetTextColor(uint8_t r, uint8_t g, uint8_t b) {
  text_[0] = r;
  text_[1] = g;
  text_[2] = b;
}

void COffscreenSurface::SetTextBackground(bool opaque, uint8_t r, uint8_t g, uint8_t b) {
  opaque_ = opaque;
  back_[0] = r;
  back_[1] = g;
  back_[2] = b;
}

void COffscreenSurface::TextOut(int x, int y, const std::string& utf8, EAlign align) {
  if (!surface_ || utf8.empty()) return;
  CFont& font = CFont::Instance();
  std::lock_guard lock(font.Lock());
  if (!font.Get()) return;
  const SDL_Color fg{text_[0], text_[1], text_[2], 255};
  const SDL_Color bg{back_[0], back_[1], back_[2], 255};
  // Shaded text fills its whole cell with the background colour; blended text carries alpha, so
  // the blit mixes glyph edges into what is already there.
  const SdlSurfacePtr text(opaque_ ? TTF_RenderUTF8_Shaded(font.Get(), utf8.c_str(), fg, bg)
                                   : TTF_RenderUTF8_Blended(font.Get(), utf8.c_str(), fg));
  if (!text) return;
  // LeftBottom puts the cell's bottom edge on y: y 100 and a 15-pixel cell give a top of 85.
  // CenterBaseline moves left by half the width and up by the font's ascent, so the baseline falls
  // on y; the blit clips to the picture.
  SDL_Rect at{x, y - text->h, text->w, text->h};
  if (align == EAlign::CenterBaseline) {
    at.x = x - text->w / 2;
    at.y = y - TTF_FontAscent(font.Get());
  }
  SDL_BlitSurface(text.get(), nullptr, surface_.get(), &at);
}

void COffscreenSurface::DrawBottomUp(const uint8_t* pixels, int width, int height, int pitch) {
  if (!surface_ || !pixels || width <= 0 || height <= 0) return;
  const int w = std::min(width, surface_->w);
  auto* out = static_cast<uint8_t*>(surface_->pixels);
  // Source row 0 is the bottom line: with height 3 it lands on y 2, and row 2 on y 0. Rows below
  // the picture are skipped and columns past its width cut off; each pixel's three source bytes
  // fill the first three destination bytes in order.
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;
    if (y >= surface_->h) continue;
    const uint8_t* in = pixels + static_cast<size_t>(row) * pitch;
    uint8_t* line = out + static_cast<size_t>(y) * surface_->pitch;
    for (int x = 0; x < w; ++x) {
      line[4 * x] = in[3 * x];
      line[4 * x + 1] = in[3 * x + 1];
      line[4 * x + 2] = in[3 * x + 2];
      line[4 * x + 3] = 0;
    }
  }
}

uint32_t COffscreenSurface::PixelAt(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return 0;
  const uint8_t* p =
      static_cast<const uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch + x * kBytesPerPixel;
  // Bytes in memory are blue, green, red, unused, so bytes 0x10, 0x20, 0x30 give 0x302010.
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

bool COffscreenSurface::SaveBmp(const std::string& path) const {
  return surface_ && SDL_SaveBMP(surface_.get(), path.c_str()) == 0;
}

int COffscreenSurface::LineHeight() {
  CFont& font = CFont::Instance();
  std::lock_guard lock(font.Lock());
  return font.Get() ? TTF_FontHeight(font.Get()) : 0;
}

int COffscreenSurface::TextWidth(const std::string& utf8) {
  CFont& font = CFont::Instance();
  std::lock_guard lock(font.Lock());
  int w = 0, h = 0;
  if (!font.Get() || TTF_SizeUTF8(font.Get(), utf8.c_str(), &w, &h) != 0) return 0;
  return w;
}
