#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Picture files of the control. Pictures are top-down blue-green-red (3
// bytes per pixel, or 4 with an unused fourth byte). Any thread; nothing is
// shared between calls.

// The encoded file, empty when the picture cannot be encoded.
std::vector<uint8_t> EncodePicturePng(const uint8_t* pixels, int width, int height, int pitch, int bytesPerPixel = 3);
std::vector<uint8_t> EncodePictureJpeg(const uint8_t* pixels, int width, int height, int pitch, int quality = 90);

// Writes bytes to path whole or not at all: a temporary file in the same
// folder, flushed to the disk, then renamed over path. On failure nothing is
// left behind and errno-style detail goes to the debug log.
bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes a picture as a PNG file (whole or not at all).
bool WritePicturePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     int bytesPerPixel = 3);

enum class EPictureFileKind { Png, Jpeg, Unknown };
// By the name's extension, in any letter case: .png, .jpg or .jpeg.
EPictureFileKind PictureFileKindOf(const std::string& path);
