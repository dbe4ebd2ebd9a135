#include "line/LineSchema.h"

#include <charconv>
#include <random>

namespace talven {

namespace {

bool NoSuchTable(const ELineError& error) {
  // PostgreSQL: no such table, no such schema; SQL Server: no such object.
  return error.State() == "42P01" || error.State() == "3F000" || error.State() == "42S02";
}

int Number(const std::optional<std::string>& text) {
  int value = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

}  // namespace

int LineSchemaVersion() { return static_cast<int>(LineSchemaSteps().size()); }

std::vector<std::string> SchemaStatements(std::string_view step) {
  std::vector<std::string> statements;
  std::string statement;
  while (!step.empty()) {
    const std::size_t end = step.find('\n');
    std::string_view line = step.substr(0, end);
    step.remove_prefix(end == std::string_view::npos ? step.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::string_view bare = line;
    while (!bare.empty() && bare.front() == ' ') bare.remove_prefix(1);
    if (bare.empty() || bare.starts_with("--")) continue;
    statement += std::string(line) + "\n";
    if (line.back() == ';') {
      statement.erase(statement.size() - 2);  // the ';' and the newline: one statement per call
      statements.push_back(std::move(statement));
      statement.clear();
    }
  }
  return statements;
}

TLineDatabase ReadLineDatabase(TLineLink& link) {
  TLineDatabase database;
  try {
    const TLineRows rows = link.Run("SELECT schema_version, database_id FROM talven.line WHERE one = 1");
    if (!rows.empty() && rows[0].size() == 2) {
      database.Version = Number(rows[0][0]);
      database.Id = rows[0][1].value_or("");
    }
  } catch (const ELineError& error) {
    if (!NoSuchTable(error) || error.TimedOut()) throw;
  }
  // A failed statement spoils the transaction on PostgreSQL: end it either way.
  link.Rollback();
  return database;
}

TLineInit InitLineDatabase(TLineLink& link, const std::string& newId) {
  TLineDatabase database = ReadLineDatabase(link);
  TLineInit init{database.Version, database.Version, database.Id};
  if (database.Version > LineSchemaVersion()) {
    throw ELineError("talven.line", kLineOtherVersion,
                     "the line database's tables are of version " + std::to_string(database.Version) +
                         ", newer than this program's " + std::to_string(LineSchemaVersion()) + ": use the newer program");
  }
  const auto& steps = LineSchemaSteps();
  for (int version = database.Version; version < LineSchemaVersion(); ++version) {
    try {
      for (const std::string& statement : SchemaStatements(steps[static_cast<std::size_t>(version)])) link.Run(statement);
      if (version == 0) {
        link.Run("INSERT INTO talven.line (one, database_id, schema_version) VALUES (1, ?, ?)",
                 {TLineValue::Str(newId), TLineValue::Int(1)});
        init.Id = newId;
      } else {
        link.Run("UPDATE talven.line SET schema_version = ? WHERE one = 1", {TLineValue::Int(version + 1)});
      }
      link.Commit();
    } catch (const ELineError&) {
      try {
        link.Rollback();
      } catch (const ELineError&) {
        // The connection is gone with its transaction.
      }
      throw;
    }
    init.To = version + 1;
  }
  return init;
}

std::string CheckLineDatabase(TLineLink& link) {
  const TLineDatabase database = ReadLineDatabase(link);
  if (database.Version == 0) {
    throw ELineError("talven.line", kLineNoTables,
                     "the line database has no Talven tables (talven-cli db init makes them)");
  }
  if (database.Version != LineSchemaVersion()) {
    throw ELineError("talven.line", kLineOtherVersion,
                     "the line database's tables are of version " + std::to_string(database.Version) +
                         ", this program writes version " + std::to_string(LineSchemaVersion()) +
                         (database.Version < LineSchemaVersion() ? " (talven-cli db init brings them up to date)"
                                                                  : " (use the newer program)"));
  }
  return database.Id;
}

std::string NewLineDatabaseId() {
  std::random_device entropy;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = entropy();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) id += kDigits[bits & 0xF];
  }
  return id;
}

std::string LineSchemaScript(const std::string& newId) {
  std::string script = "BEGIN;\n";
  const auto& steps = LineSchemaSteps();
  for (const std::string_view step : steps) {
    for (const std::string& statement : SchemaStatements(step)) script += statement + ";\n";
  }
  // The id is made here, 32 hex digits: nothing from outside is spliced in.
  script += "INSERT INTO talven.line (one, database_id, schema_version) VALUES (1, '" + newId + "', " +
            std::to_string(steps.size()) + ");\nCOMMIT;\n";
  return script;
}

}  // namespace talven
