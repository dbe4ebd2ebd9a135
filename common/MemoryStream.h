// Growable in-memory byte sequence with a position. Not thread-safe: owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace talven {

using TByteBuffer = std::vector<std::uint8_t>;

class TMemoryStream {
 public:
  std::size_t Size() const { return data_.size(); }
  std::size_t Position() const { return position_; }
  // A position past the end is allowed, as for a file; reads there return 0.
  void SetPosition(std::size_t position) { position_ = position; }
  // Grows with zero bytes or truncates; the position is left as it is.
  void SetSize(std::size_t size) { data_.resize(size); }

  std::size_t Read(void* buffer, std::size_t count);
  std::size_t Write(const void* buffer, std::size_t count);

  // Replaces the content with the whole file and sets the position to 0. Throws
  // EFileError; on failure the stream is left empty, never half-filled.
  void LoadFromFile(const std::filesystem::path& path);

  // Replaces the content with the whole of `other`; `other`'s position ends at its end,
  // this stream's position is left unchanged.
  void CopyFrom(TMemoryStream& other);

  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  const TByteBuffer& Bytes() const { return data_; }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  TByteBuffer data_;
  std::size_t position_ = 0;
};

// Reads a whole file. Throws EFileError with the path and the OS reason.
TByteBuffer ReadWholeFile(const std::filesystem::path& path);

}  // namespace talven
