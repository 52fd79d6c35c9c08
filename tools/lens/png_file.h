#pragma once
// PNG files of an Image, through libpng.
#include <string>

#include "tools/lens/lens_plot.h"

namespace morvane::lens {

// Writes a temporary beside `path` and renames it over `path`, so that a
// failure leaves neither a partial file nor the temporary. False with
// `error` saying why.
bool WritePng(const std::string& path, const Image& image, std::string& error);

// For tests and checks: the file as 8-bit RGB.
bool ReadPng(const std::string& path, Image& image, std::string& error);

}  // namespace morvane::lens
