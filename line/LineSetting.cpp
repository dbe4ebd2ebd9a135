#include "line/LineSetting.h"

#include "common/Utf8Path.h"
#include "line/LineText.h"

namespace talven {

TLineSetting LineSettingOf(const std::optional<std::string>& variable, const TStationSettings& settings,
                           const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path&)>& exposure) {
  TLineSetting setting;
  setting.Station = settings.LineStation;
  if (variable && !variable->empty()) {
    // The environment is the user's own: no one else reads it.
    setting.ConnectionString = ConnectionStringOf(*variable);
    setting.Source = kLineDatabaseVariable;
    return setting;
  }
  if (!settings.LineDatabase) return setting;
  setting.Source = Utf8FromPath(file);
  const std::string connection = ConnectionStringOf(*settings.LineDatabase);
  const std::optional<std::string> password = ConnectionPassword(connection);
  if (password && !password->empty()) {
    if (const std::string why = exposure(file); !why.empty()) {
      setting.Problem = setting.Source + " holds the line database's password and " + why +
                        ": keep it from other users, or log in without a password (see the README)";
      return setting;
    }
  }
  setting.ConnectionString = connection;
  return setting;
}

}  // namespace talven
