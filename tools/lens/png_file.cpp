#include "tools/lens/png_file.h"

#include <png.h>

#include <filesystem>
#include <random>
#include <system_error>

namespace morvane::lens {

bool WritePng(const std::string& path, const Image& image, std::string& error) {
    std::random_device random;
    const std::string temporary = path + ".partial-" + std::to_string(random());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    std::error_code ignored;
    if (png_image_write_to_file(&png, temporary.c_str(), 0, image.rgb.data(), 0, nullptr) == 0) {
        error = path + ": cannot be written (" + png.message + ")";
        png_image_free(&png);
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = path + ": cannot be written (" + code.message() + ")";
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        error = path + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image = Image(static_cast<int>(png.width), static_cast<int>(png.height), Rgb{0, 0, 0});
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace morvane::lens
