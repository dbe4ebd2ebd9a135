#include "common/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/Exception.h"
#include "common/RegularFile.h"
#include "common/Utf8Path.h"

namespace talven {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  if (position_ >= data_.size()) return 0;
  const std::size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& path) {
  data_.clear();
  position_ = 0;
  data_ = ReadWholeFile(path);
}

void TMemoryStream::CopyFrom(TMemoryStream& other) {
  if (&other == this) {
    return;
  }
  data_ = other.data_;
  other.position_ = other.data_.size();
}

TByteBuffer ReadWholeFile(const std::filesystem::path& path) {
  TRegularFile file(path);
  TByteBuffer bytes;
  try {
    bytes.resize(static_cast<std::size_t>(file.Size()));
  } catch (const std::bad_alloc&) {
    throw EFileError("Cannot read file \"" + Utf8FromPath(path) + "\". Not enough memory for " +
                     std::to_string(file.Size()) + " bytes");
  }
  // Fewer bytes than the size said: the file shrank while it was read.
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace talven
