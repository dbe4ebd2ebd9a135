#include "line/LineHealth.h"

#include "line/LineSchema.h"

namespace talven {

namespace {

bool Says(const std::string& words, const char* what) { return words.find(what) != std::string::npos; }

const char* Words(TLineTrouble trouble) {
  switch (trouble) {
    case TLineTrouble::None: return "";
    case TLineTrouble::Setting: return "设置未采用";
    case TLineTrouble::NoDriver: return "找不到ODBC驱动或数据源";
    case TLineTrouble::NoAnswer: return "无应答";
    case TLineTrouble::LoginRefused: return "登录被拒绝";
    case TLineTrouble::Unreachable: return "连接失败";
    case TLineTrouble::NoTables: return "未建表";
    case TLineTrouble::OtherVersion: return "表版本不符";
    case TLineTrouble::StationClash: return "站点编号重复";
    case TLineTrouble::Refused: return "出错";
  }
  return "出错";
}

}  // namespace

TLineTrouble TroubleOf(const ELineError& error) {
  const std::string& state = error.State();
  const std::string& words = error.Words();
  if (error.TimedOut()) return TLineTrouble::NoAnswer;
  if (state == kLineNoTables) return TLineTrouble::NoTables;
  if (state == kLineOtherVersion) return TLineTrouble::OtherVersion;
  if (state == kLineStationClash) return TLineTrouble::StationClash;
  // The driver manager: no driver of that name, its library missing, no such DSN.
  if (state == "IM002" || state == "IM003" || Says(words, "Can't open lib") ||
      Says(words, "Data source name not found")) {
    return TLineTrouble::NoDriver;
  }
  // PostgreSQL's driver reports a refused login as a failed connection (08001).
  if (state.starts_with("28") || Says(words, "authentication failed") || Says(words, "no pg_hba.conf entry") ||
      Says(words, "Login failed")) {
    return TLineTrouble::LoginRefused;
  }
  if (state.starts_with("08")) return TLineTrouble::Unreachable;
  return TLineTrouble::Refused;
}

std::string LineStripText(const TLineHealth& health) {
  if (!health.Configured && health.Trouble != TLineTrouble::Setting) return {};
  if (health.Trouble == TLineTrouble::None) return {};
  return "线体数据库不可达：" + std::to_string(health.Waiting) + " 台待上传（" + Words(health.Trouble) + "）";
}

std::string LineWarningText(const TLineHealth& health) {
  if (health.Trouble == TLineTrouble::None) return {};
  const std::string what = health.Trouble == TLineTrouble::Setting ? "the line database setting is not used"
                                                                   : "the line database cannot be reached";
  return what + " (" + health.Reason + "); " + std::to_string(health.Waiting) +
         " unit(s) wait to be sent to it, kept in the station's records";
}

}  // namespace talven
