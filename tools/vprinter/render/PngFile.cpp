#include "tools/vprinter/render/PngFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

namespace talven::render {

namespace {

struct TPngFailure {
  char Message[256] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<TPngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->Message, sizeof failure->Message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Outside the catch block: libpng leaves by longjmp.
  if (!grown) png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

// libpng reports errors by longjmp: nothing here has a destructor to skip.
bool EncodeRows(const TPaperImage& image, std::vector<std::uint8_t>& out, TPngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(failure.Message, sizeof failure.Message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(failure.Message, sizeof failure.Message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Our bits say "black"; a one-bit grey PNG's say "white".
  png_set_invert_mono(png);
  for (int y = 0; y < image.Height(); ++y) png_write_row(png, image.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TPaperImage& image) {
  if (image.Width() <= 0 || image.Height() <= 0) throw EPngError("an empty image has no PNG");
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(image.Height()) * image.RowBytes() / 8 + 1024);
  TPngFailure failure;
  if (!EncodeRows(image, out, failure)) throw EPngError(std::string("cannot make a PNG: ") + failure.Message);
  return out;
}

void WritePng(const std::filesystem::path& path, const TPaperImage& image) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = EncodePng(image);
  } catch (const EPngError& e) {
    throw EPngError("cannot write " + path.string() + ": " + e.what());
  }
  const std::filesystem::path temporary = path.string() + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wbe");
  if (file == nullptr) {
    throw EPngError("cannot write " + temporary.string() + ": " + std::strerror(errno));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int error = written ? 0 : errno;
  const bool closed = std::fclose(file) == 0;
  std::error_code renamed;
  if (written && closed) std::filesystem::rename(temporary, path, renamed);
  if (!written || !closed || renamed) {
    const std::string reason = !written ? std::strerror(error) : !closed ? std::strerror(errno) : renamed.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw EPngError("cannot write " + path.string() + ": " + reason);
  }
}

std::vector<std::filesystem::path> WriteJobImages(const std::filesystem::path& base,
                                                  const std::vector<TPaperImage>& images) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::filesystem::path path = base;
    path += images.size() == 1 ? std::string(".png") : "-" + std::to_string(i + 1) + ".png";
    WritePng(path, images[i]);
    paths.push_back(path);
  }
  return paths;
}

TPaperImage ReadPng(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    throw EPngError("cannot read " + path.string() + ": " + png.message);
  }
  png.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr)) {
    const std::string message = png.message;
    png_image_free(&png);
    throw EPngError("cannot read " + path.string() + ": " + message);
  }
  const int width = static_cast<int>(png.width);
  const int height = static_cast<int>(png.height);
  TPaperImage image(width);
  image.AppendRows(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (grey[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)] < 128) image.SetDot(x, y);
    }
  }
  return image;
}

}  // namespace talven::render
