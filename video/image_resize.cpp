#include "video/image_resize.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

// libyuv's "RGB24" and "ARGB" are our blue-green-red byte orders with and
// without the fourth byte. Its own ARGB scaler weighs neighbours with 7-bit
// fractions that add up to 127/128, so white comes out as 253; the
// horizontal filter here keeps full 8-bit weights that add up to one.

namespace {

bool Grow(std::vector<uint8_t>& buffer, size_t bytes) {
  try {
    if (buffer.size() < bytes) buffer.resize(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

void CImageResize::MakeTaps(int32_t from, int32_t to, CTaps& taps) {
  if (taps.from == from && taps.to == to) return;
  taps.index.resize(static_cast<size_t>(to));
  taps.fraction.resize(static_cast<size_t>(to));
  const int64_t last = int64_t{from - 1} << 16;
  for (int32_t i = 0; i < to; ++i) {
    // Centre of destination pixel i in source pixels, in 16.16 fixed point.
    const int64_t at = std::clamp((int64_t{2 * i + 1} * from << 16) / (int64_t{2} * to) - 32768, int64_t{0}, last);
    taps.index[static_cast<size_t>(i)] = static_cast<int32_t>(at >> 16);
    taps.fraction[static_cast<size_t>(i)] = at == last ? 0 : static_cast<uint16_t>((at >> 8) & 255);
  }
  taps.from = from;
  taps.to = to;
}

bool CImageResize::ResizeLinear(const Region& src, const Target& dst) {
  if (!src.data || !dst.data || src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0)
    return false;
  if (dst.bytesPerPixel != 3 && dst.bytesPerPixel != 4) return false;
  return dst.bytesPerPixel == 4 ? ScaleToBgrx(src, dst) : ScaleToBgr(src, dst);
}

const uint8_t* CImageResize::SourceRow(const Region& src, int32_t y) {
  for (int k = 0; k < 2; ++k)
    if (sourceRowY_[k] == y) return sourceRows_[k].data();
  // Rows are read in order: replace the one further from y.
  const int k = std::abs(sourceRowY_[0] - y) > std::abs(sourceRowY_[1] - y) ? 0 : 1;
  uint8_t* row = sourceRows_[k].data();
  libyuv::RGB24ToARGB(src.data + static_cast<ptrdiff_t>(y) * src.step, 0, row, 0, src.width, 1);
  std::memcpy(row + static_cast<size_t>(src.width) * 4, row + static_cast<size_t>(src.width - 1) * 4, 4);
  sourceRowY_[k] = y;
  return row;
}

// Two destination pixels per step: each loads its left and right source
// pixels in one 8-byte read, weighs them in 16 bits and rounds.
void CImageResize::FilterRow(const uint8_t* row, uint8_t* out, int32_t width) const {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const int32_t* offsets = columnOffsets_.data();
  const CPixelWeights* weights = columnWeights_.data();
  int32_t i = 0;
  for (; i + 2 <= width; i += 2) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[i]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[i + 1]));
    const __m128i wa = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(&weights[i])));
    const __m128i wb =
        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(&weights[i + 1])));
    // At most 255 * 256 + 128 per lane: fits unsigned 16 bits.
    __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(wa, wb), _mm_unpackhi_epi64(wa, wb));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(i)), _mm_packus_epi16(sum, sum));
  }
  if (i < width) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[i]));
    const __m128i wa = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(&weights[i])));
    __m128i sum = _mm_add_epi16(wa, _mm_unpackhi_epi64(wa, wa));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
    const int32_t pixel = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(out + 4 * static_cast<size_t>(i), &pixel, 4);
  }
}

bool CImageResize::ScaleToBgrx(const Region& src, const Target& dst) {
  if (src.width == dst.width && src.height == dst.height)
    return libyuv::RGB24ToARGB(src.data, src.step, dst.data, dst.step, dst.width, dst.height) == 0;

  // One spare pixel per row (the last one repeated) and room for the
  // filter's 8-byte read at the last pixel.
  const size_t rowBytes = (static_cast<size_t>(src.width) + 2) * 4;
  for (auto& row : sourceRows_)
    if (!Grow(row, rowBytes)) return false;
  if (!Grow(blended_, rowBytes)) return false;
  try {
    if (columns_.from != src.width || columns_.to != dst.width) {
      MakeTaps(src.width, dst.width, columns_);
      columnOffsets_.resize(static_cast<size_t>(dst.width));
      columnWeights_.resize(static_cast<size_t>(dst.width));
      for (size_t i = 0; i < columnOffsets_.size(); ++i) {
        columnOffsets_[i] = columns_.index[i] * 4;
        const auto right = columns_.fraction[i];
        const auto left = static_cast<uint16_t>(256 - right);
        columnWeights_[i] = {{left, left, left, left, right, right, right, right}};
      }
    }
    MakeTaps(src.height, dst.height, rows_);
  } catch (const std::bad_alloc&) {
    columns_ = {};
    rows_ = {};
    return false;
  }
  // Every call may scale a new picture, also at the same address.
  sourceRowY_[0] = sourceRowY_[1] = -1;
  const int32_t pixels = src.width + 1;
  for (int32_t j = 0; j < dst.height; ++j) {
    const int32_t y = rows_.index[static_cast<size_t>(j)];
    const auto weight = static_cast<int>(rows_.fraction[static_cast<size_t>(j)]);
    const uint8_t* row = SourceRow(src, y);
    if (weight != 0) {
      // Never evicts row y: the other cached row is no nearer to y + 1.
      const uint8_t* below = SourceRow(src, y + 1);
      libyuv::ARGBInterpolate(row, 0, below, 0, blended_.data(), 0, pixels, 1, weight);
      row = blended_.data();
    }
    FilterRow(row, dst.data + static_cast<ptrdiff_t>(j) * dst.step, dst.width);
  }
  return true;
}

bool CImageResize::ScaleToBgr(const Region& src, const Target& dst) {
  if (src.width == dst.width && src.height == dst.height) {
    const size_t rowBytes = static_cast<size_t>(dst.width) * 3;
    for (int32_t r = 0; r < dst.height; ++r)
      std::memcpy(dst.data + static_cast<ptrdiff_t>(r) * dst.step, src.data + static_cast<ptrdiff_t>(r) * src.step,
                  rowBytes);
    return true;
  }
  const int32_t pitch = dst.width * 4;
  if (!Grow(packed_, static_cast<size_t>(pitch) * dst.height)) return false;
  if (!ScaleToBgrx(src, Target{packed_.data(), pitch, dst.width, dst.height, 4})) return false;
  return libyuv::ARGBToRGB24(packed_.data(), pitch, dst.data, dst.step, dst.width, dst.height) == 0;
}
