#pragma once
#include <cstdint>
#include <string>

// Writes a top-down blue-green-red picture (3 bytes per pixel, or 4 with an
// unused fourth byte) as a PNG file.
bool WritePicturePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     int bytesPerPixel = 3);
