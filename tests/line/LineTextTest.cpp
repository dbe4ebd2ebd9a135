// The line database's pure parts: UTF-16 for ODBC's wide functions, the connection
// string's password kept out of every text, the setting's rules, the schema's statements,
// what a driver's error means and what the unit strip and standard error say of it.
#include "line/LineText.h"

#include <gtest/gtest.h>

#include "line/LineHealth.h"
#include "line/LineSchema.h"
#include "line/LineSetting.h"

namespace talven {
namespace {

TEST(LineText, Utf16RoundTripsChineseAndCharactersBeyondTheBasicPlane) {
  const std::string text = "SN'7\";--\\ 序列号 \xF0\x9F\x98\x80";
  const std::u16string wide = Utf16FromUtf8(text);
  EXPECT_EQ(wide.size(), 16u) << "the emoji takes a surrogate pair";
  EXPECT_EQ(wide[10], u'序');
  EXPECT_EQ(Utf8FromUtf16(wide), text);
  EXPECT_EQ(Utf16FromUtf8("a\xFF" "b"), u"a\uFFFDb") << "an ill-formed byte";
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "an unpaired surrogate";
}

TEST(LineText, ThePasswordIsMaskedWhereverAndHoweverItIsWritten) {
  struct TCase {
    const char* Connection;
    const char* Masked;
    std::optional<std::string> Password;
  };
  const TCase cases[] = {
      {"Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=s3cret;", "Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=***;",
       "s3cret"},
      {"DSN=line;PASSWORD=a;b", "DSN=line;PASSWORD=***;b", "a"},
      {"Server=db; pwd = {se;cr}}et} ;Uid=u", "Server=db; pwd = *** ;Uid=u", "se;cr}et"},
      {"DSN=line", "DSN=line", std::nullopt},
      {"Uid=u;Pwd=", "Uid=u;Pwd=***", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MaskedConnectionString(c.Connection), c.Masked) << c.Connection;
    EXPECT_EQ(ConnectionPassword(c.Connection), c.Password) << c.Connection;
  }
  EXPECT_EQ(WithoutSecret("login as station with s3cret failed: s3cret", "Uid=station;Pwd=s3cret"),
            "login as station with *** failed: ***");
  EXPECT_EQ(ConnectionStringOf("  talven-line "), "DSN=talven-line;") << "a bare name is a data source";
  EXPECT_EQ(ConnectionStringOf("Driver={X};Server=a"), "Driver={X};Server=a");
}

TEST(LineSetting, TheVariableWinsAndAPasswordOthersCanReadIsRefused) {
  TStationSettings settings;
  settings.LineDatabase = "Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=s3cret";
  settings.LineStation = "L3-S07";
  const std::filesystem::path file = "/var/lib/talven/station.toml";
  const auto open = [](const std::filesystem::path&) { return std::string("every user may read it"); };
  const auto kept = [](const std::filesystem::path&) { return std::string(); };

  const TLineSetting variable = LineSettingOf(std::string("DSN=other"), settings, file, open);
  EXPECT_EQ(variable.ConnectionString, "DSN=other") << "the variable wins, and the environment is private";
  EXPECT_EQ(variable.Source, "TALVEN_LINE_DATABASE");
  EXPECT_EQ(variable.Station, "L3-S07");

  const TLineSetting refused = LineSettingOf(std::nullopt, settings, file, open);
  EXPECT_FALSE(refused.Configured());
  EXPECT_NE(refused.Problem.find("every user may read it"), std::string::npos) << refused.Problem;
  EXPECT_EQ(refused.Problem.find("s3cret"), std::string::npos) << refused.Problem;

  EXPECT_EQ(LineSettingOf(std::nullopt, settings, file, kept).ConnectionString, *settings.LineDatabase);
  settings.LineDatabase = "DSN=talven-line";
  EXPECT_EQ(LineSettingOf(std::nullopt, settings, file, open).ConnectionString, "DSN=talven-line")
      << "no password: nothing to keep from anyone";
  EXPECT_FALSE(LineSettingOf(std::nullopt, TStationSettings{}, file, open).Configured()) << "the station works alone";
}

TEST(LineSchema, EachStatementOfAStepRunsOnItsOwnWithoutItsComments) {
  const std::vector<std::string> statements =
      SchemaStatements("-- a comment\nCREATE SCHEMA x;\n\nCREATE TABLE x.t (\n  a INTEGER -- why\n);\n");
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "CREATE SCHEMA x");
  EXPECT_EQ(statements[1], "CREATE TABLE x.t (\n  a INTEGER -- why\n)");
  ASSERT_EQ(LineSchemaVersion(), 1);
  const std::vector<std::string> first = SchemaStatements(LineSchemaSteps()[0]);
  EXPECT_EQ(first.front(), "CREATE SCHEMA talven");
  for (const std::string& statement : first) EXPECT_EQ(statement.find(';'), std::string::npos) << statement;
  EXPECT_EQ(NewLineDatabaseId().size(), 32u);
  EXPECT_NE(NewLineDatabaseId(), NewLineDatabaseId());
}

TEST(LineHealth, WhatADriversErrorMeansAndWhatTheStripAndStandardErrorSay) {
  struct TCase {
    ELineError Error;
    TLineTrouble Trouble;
    const char* Strip;
  };
  const TCase cases[] = {
      {ELineError("connect", "", "no answer within 10 s", true), TLineTrouble::NoAnswer, "无应答"},
      {ELineError("connect", "01000", "[unixODBC][Driver Manager]Can't open lib 'PostgreSQL Unicode' : file not found"),
       TLineTrouble::NoDriver, "找不到ODBC驱动或数据源"},
      {ELineError("connect", "IM002", "Data source name not found and no default driver specified"),
       TLineTrouble::NoDriver, "找不到ODBC驱动或数据源"},
      {ELineError("connect", "08001", "FATAL:  password authentication failed for user \"station\""),
       TLineTrouble::LoginRefused, "登录被拒绝"},
      {ELineError("connect", "28000", "Login failed for user 'station'."), TLineTrouble::LoginRefused, "登录被拒绝"},
      {ELineError("connect", "08001", "Connection refused"), TLineTrouble::Unreachable, "连接失败"},
      {ELineError("talven.line", kLineNoTables, "no tables"), TLineTrouble::NoTables, "未建表"},
      {ELineError("talven.line", kLineOtherVersion, "version 2"), TLineTrouble::OtherVersion, "表版本不符"},
      {ELineError("units", kLineStationClash, "another unit"), TLineTrouble::StationClash, "站点编号重复"},
      {ELineError("SQLExecute", "22001", "value too long"), TLineTrouble::Refused, "出错"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TroubleOf(c.Error), c.Trouble) << c.Error.what();
    const TLineHealth health{true, TroubleOf(c.Error), c.Error.what(), 3};
    EXPECT_EQ(LineStripText(health), std::string("线体数据库不可达：3 台待上传（") + c.Strip + "）");
    EXPECT_EQ(LineWarningText(health).find("the line database cannot be reached ("), 0u) << LineWarningText(health);
    EXPECT_NE(LineWarningText(health).find("3 unit(s) wait"), std::string::npos);
  }
  EXPECT_EQ(LineStripText({true, TLineTrouble::None, "", 5}), "") << "units on their way are no news";
  EXPECT_EQ(LineStripText({false, TLineTrouble::None, "", 0}), "") << "a station that works alone";
  EXPECT_EQ(LineStripText({true, TLineTrouble::Setting, "holds a password", 2}), "线体数据库不可达：2 台待上传（设置未采用）");
  EXPECT_EQ(LineWarningText({true, TLineTrouble::Setting, "holds a password", 2}).find("the line database setting is not used"), 0u);
}

}  // namespace
}  // namespace talven
