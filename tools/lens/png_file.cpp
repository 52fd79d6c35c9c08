/*
 * Saves an Image as a PNG and loads one back through libpng's simplified API, reporting failure as
 * false with the reason in `error`.
 */
#include "tools/lens/png_file.h"

#include <png.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "tools/cli/arguments.h"

namespace morvane::lens {

bool WritePng(const std::string& path, const Image& image, std::string& error) {
    // The temporary beside a directory would be written; the rename at the end would not.
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot write '" + path + "': it is a directory";
        return false;
    }
    // The random suffix keeps two runs writing the same path from sharing one temporary.
    std::random_device random;
    const std::string temporary = path + ".partial-" + std::to_string(random());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    std::error_code ignored;
    // Cleared so that a nonzero value after a failure comes from this write; if it stays 0,
    // libpng's own message is used instead.
    errno = 0;
    // A row stride of 0 means tightly packed rows, which is how Image stores its 3 bytes a pixel.
    if (png_image_write_to_file(&png, temporary.c_str(), 0, image.rgb.data(), 0, nullptr) == 0) {
        const int failure = errno;
        error = "cannot write '" + path +
                "': " + (failure != 0 ? cli::WhyNotWritable(path, failure) : std::string(png.message));
        png_image_free(&png);
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot write '" + path + "': " + cli::WhyNotWritable(path, code.value());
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
    // The size is known only once the header is read. The black fill matters too: with no
    // background given, libpng composites transparent pixels onto what the buffer holds. From here
    // on a failure leaves `image` already replaced.
    image = Image(static_cast<int>(png.width), static_cast<int>(png.height), Rgb{0, 0, 0});
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace morvane::lens
