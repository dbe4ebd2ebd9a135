// Paper images as PNG files through libpng: one bit per dot, black on white.
//
// Thread contract: plain functions; safe from any thread on different files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tools/vprinter/render/PaperImage.h"

namespace talven::render {

class EPngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The image as the bytes of a PNG file. Throws EPngError.
std::vector<std::uint8_t> EncodePng(const TPaperImage& image);

// Writes the image under a temporary name and renames it, so whoever waits for the
// file reads it whole. Throws EPngError (the file and the reason) on failure.
void WritePng(const std::filesystem::path& path, const TPaperImage& image);

// A job's images beside its other files: `base` plus ".png" for a single image, plus
// "-1.png", "-2.png", ... when cuts made several. Returns the paths written; throws
// EPngError at the first that fails.
std::vector<std::filesystem::path> WriteJobImages(const std::filesystem::path& base,
                                                  const std::vector<TPaperImage>& images);

// Reads any PNG back as dots: black where a pixel is darker than middle grey. Throws
// EPngError.
TPaperImage ReadPng(const std::filesystem::path& path);

}  // namespace talven::render
