#include <system_error>

#include "records/RecordsFile.h"

namespace talven {

void PrepareRecordsFile(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
}

}  // namespace talven
