// Pictures to and from PNG files and memory (24-bit pictures; alpha is dropped on reading).
#pragma once

#include "TImage80.h"

#include <span>
#include <string>
#include <vector>

namespace kessa::render {

bool LoadPng(const std::string& path, TBitmap& out);
bool DecodePng(std::span<const unsigned char> bytes, TBitmap& out);
bool SavePng(const TBitmap& picture, const std::string& path);

} // namespace kessa::render
