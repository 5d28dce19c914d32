#pragma once
#include <cstdint>
#include <string>

// Writes a top-down 24-bit blue-green-red picture as a PNG file.
bool WritePicturePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch);
