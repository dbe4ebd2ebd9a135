// TRegularFile: a test file or firmware file opened for reading. Only regular files are
// taken: a FIFO, a socket or a device named like a test file would block the opener
// forever (a FIFO waits for a writer) or never end, so they are refused at the open.
//
// Thread contract: one object per thread; the handle is released by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace talven {

// Whether `path` names a regular file (a link to one counts), looked at without opening
// it; any path the open dialog offers, long ones included.
bool IsRegularFile(const std::filesystem::path& path);

class TRegularFile {
 public:
  // Opens without waiting on anything. Throws EFileError naming the file and the reason
  // when it cannot be opened or is not a regular file.
  explicit TRegularFile(const std::filesystem::path& path);
  ~TRegularFile();
  TRegularFile(const TRegularFile&) = delete;
  TRegularFile& operator=(const TRegularFile&) = delete;

  // The size when opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to `count` bytes; fewer only at the end of the file. Throws EFileError.
  std::size_t Read(std::uint8_t* buffer, std::size_t count);

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;
  std::uint64_t size_ = 0;
};

}  // namespace talven
