// A run's sign of life: a lock file that the run holds for as long as it lives, in the
// records folder. The system drops the lock when the process ends, however it ends, so a
// later program that can take the lock knows the run is gone. One file per platform.
//
// Thread contract: any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace talven {

class TRunLock {
 public:
  // Holds the lock of `run`; nullptr when it cannot be made (the run then owns nothing
  // that outlives it in a way a later start could not tell).
  static std::unique_ptr<TRunLock> Take(const std::filesystem::path& folder, const std::string& run);
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

 private:
  struct THandle;
  explicit TRunLock(std::unique_ptr<THandle> handle);
  std::unique_ptr<THandle> handle_;
};

// True while the program that took the lock of `run` lives.
bool RunAlive(const std::filesystem::path& folder, const std::string& run);

// The folder of the lock files, inside a records folder.
inline std::filesystem::path RunLockFolder(const std::filesystem::path& folder) { return folder / "runs"; }

}  // namespace talven
