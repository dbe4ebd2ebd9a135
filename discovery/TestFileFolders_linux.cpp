#include "discovery/TestFileFolders.h"

namespace talven {

std::filesystem::path StationDataFolder(const std::filesystem::path& programDirectory) {
  std::filesystem::path program = programDirectory.lexically_normal();
  if (!program.has_filename()) program = program.parent_path();
  const std::filesystem::path lib = program.parent_path();
  const std::filesystem::path usr = lib.parent_path();
  if (program.filename() != "talven" || lib.filename() != "lib" || usr.filename() != "usr") return {};
  // Derived from where the package put the program rather than fixed at /var, so an
  // unpacked or chrooted copy of the package finds its own folder, not the host's.
  return usr.parent_path() / "var/lib/talven";
}

}  // namespace talven
