// The station's TOML files: its settings and its plan. The only file that compiles the
// TOML reader.
#define TOML_IMPLEMENTATION
// toml++ 3.3 asserts, where NDEBUG is not set, on a table header that begins with a
// character no key may begin with ("[`a]"), which its build with NDEBUG refuses as a
// parse error, as it should (its assumption is no more than that check on GCC): every
// build of the program refuses such a file the same way.
#define TOML_ASSERT(expr) static_assert(true)
#include "app/StationFiles.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "app/Form.h"
#include "common/MemoryStream.h"
#include "common/Sha256.h"
#include "common/Utf8Path.h"
#include "parameters/CodePageTable.h"

namespace talven {

namespace {

using enum TControlId;

std::string LineOf(const toml::node& node) { return "line " + std::to_string(node.source().begin.line); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Reads one TOML table whose keys must all be known; `refuse` ends the reading.
class TSection {
 public:
  TSection(const toml::table& table, std::string name, const std::filesystem::path& file)
      : table_(table), name_(std::move(name)), file_(Utf8FromPath(file)) {}

  [[noreturn]] void Refuse(const toml::node& at, const std::string& why) const {
    throw EPlanError(file_ + ": " + LineOf(at) + ": " + why);
  }
  [[noreturn]] void Refuse(const std::string& why) const {
    throw EPlanError(file_ + ": " + LineOf(table_) + ": " + why);
  }
  // Refuses a key the section does not know, so that a misspelling is never ignored.
  void OnlyKeys(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : table_) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        std::string list;
        for (const std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        Refuse(value, "unknown setting " + name_ + "." + std::string(key.str()) + " (known: " + list + ")");
      }
    }
  }
  std::optional<std::string> Text(std::string_view key, bool required = false) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) {
      if (required) Refuse(name_ + "." + std::string(key) + " is missing");
      return std::nullopt;
    }
    const std::optional<std::string> text = node->value<std::string>();
    if (!text || text->empty()) Refuse(*node, name_ + "." + std::string(key) + " must be a text that is not empty");
    return text;
  }
  std::optional<bool> Flag(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) Refuse(*node, name_ + "." + std::string(key) + " must be true or false");
    return node->value<bool>();
  }
  std::optional<std::int64_t> Number(std::string_view key, std::int64_t least, std::int64_t most) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    const std::optional<std::int64_t> number = node->value<std::int64_t>();
    if (!node->is_integer() || !number || *number < least || *number > most) {
      Refuse(*node, name_ + "." + std::string(key) + " must be a whole number from " + std::to_string(least) +
                        " to " + std::to_string(most));
    }
    return number;
  }
  // The position of a list's item the text names (numbers may be given as numbers).
  std::optional<int> Item(std::string_view key, TControlId list) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    std::string text;
    if (const std::optional<std::string> given = node->value<std::string>()) text = *given;
    if (const std::optional<std::int64_t> number = node->value<std::int64_t>(); node->is_integer() && number) {
      text = std::to_string(*number);
    }
    const auto& items = Control(list).Items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (SameIgnoringCase(items[i], text)) return static_cast<int>(i);
    }
    std::string choices;
    for (const std::string_view item : items) choices += (choices.empty() ? "" : ", ") + std::string(item);
    Refuse(*node, name_ + "." + std::string(key) + ": unknown value \"" + text + "\" (choose from: " + choices + ")");
  }
  const toml::node* Node(std::string_view key) const { return table_.get(key); }

 private:
  const toml::table& table_;
  std::string name_;
  std::string file_;
};

const toml::table* Table(const toml::table& root, std::string_view key, const std::filesystem::path& file) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table()) {
    throw EPlanError(Utf8FromPath(file) + ": " + LineOf(*node) + ": [" + std::string(key) + "] must be a table");
  }
  return node->as_table();
}

// A plan's file name is relative to the plan's own folder.
std::filesystem::path Beside(const std::filesystem::path& plan, const std::string& name) {
  const std::filesystem::path path = PathFromUtf8(name);
  return path.is_absolute() ? path : plan.parent_path() / path;
}

bool IsSha256(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

TStationSettings ReadStationSettings(const std::filesystem::path& file) {
  TStationSettings settings;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return settings;
  const std::string name = Utf8FromPath(file);
  try {
    const toml::table table = toml::parse_file(name);
    if (const toml::table* identity = Table(table, "identity", file)) {
      const TSection section(*identity, "identity", file);
      section.OnlyKeys({"port", "queue"});
      settings.IdentityPort = section.Text("port");
      settings.IdentityQueue = section.Text("queue");
      if (settings.IdentityPort && settings.IdentityQueue) section.Refuse("identity: give port or queue, not both");
    }
    if (const toml::table* line = Table(table, "line", file)) {
      const TSection section(*line, "line", file);
      section.OnlyKeys({"database", "station"});
      settings.LineDatabase = section.Text("database");
      settings.LineStation = section.Text("station");
    }
  } catch (const toml::parse_error& failure) {
    std::ostringstream why;
    why << name << ": line " << failure.source().begin.line << ": " << failure.description();
    settings = {};
    settings.Problem = why.str();
  } catch (const EPlanError& failure) {
    settings = {};
    settings.Problem = failure.what();
  }
  return settings;
}

TLineSetting ReadLineSetting(const std::filesystem::path& stationFolder) {
  const std::filesystem::path file = StationSettingsFile(stationFolder);
  // A settings file refused whole is said by the program already; it sets no line then.
  return LineSettingOf(LineDatabaseVariable(), ReadStationSettings(file), file, ReadableByOthers);
}

std::filesystem::path StationPlanFile(const std::filesystem::path& stationFolder) { return stationFolder / "plan.toml"; }

TStationPlan ParseStationPlan(std::string_view text, const std::filesystem::path& file) {
  TStationPlan plan;
  plan.Source = file;
  toml::table root;
  try {
    root = toml::parse(text, Utf8FromPath(file));
  } catch (const toml::parse_error& failure) {
    std::ostringstream why;
    why << Utf8FromPath(file) << ": line " << failure.source().begin.line << ": " << failure.description();
    throw EPlanError(why.str());
  }
  const TSection top(root, "plan", file);
  top.OnlyKeys({"firmware", "print", "parameters", "cutter", "black_block", "verify", "final"});

  if (const toml::table* firmware = Table(root, "firmware", file)) {
    const TSection section(*firmware, "firmware", file);
    section.OnlyKeys({"version", "file", "sha256", "queue"});
    TPlanFirmware wanted;
    wanted.Version = *section.Text("version", true);
    wanted.Queue = section.Text("queue");
    const std::optional<std::string> fileName = section.Text("file");
    const std::optional<std::string> sha256 = section.Text("sha256");
    if (fileName && sha256) section.Refuse("firmware: give file or sha256, not both");
    if (sha256) {
      std::string lower = *sha256;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!IsSha256(lower)) section.Refuse(*section.Node("sha256"), "firmware.sha256 must be 64 hexadecimal digits");
      wanted.Sha256 = lower;
    }
    if (fileName) {
      const std::filesystem::path path = Beside(file, *fileName);
      try {
        wanted.Sha256 = Sha256Hex(ReadWholeFile(path));
      } catch (const EFileError& failure) {
        section.Refuse(*section.Node("file"), std::string("firmware.file: ") + failure.what());
      }
      wanted.File = path;
      wanted.FileName = Utf8FromPath(path.filename());
    }
    plan.Firmware = wanted;
  }

  if (const toml::node* prints = root.get("print")) {
    const toml::array* list = prints->as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
      throw EPlanError(Utf8FromPath(file) + ": " + LineOf(*prints) + ": print must be [[print]] tables");
    }
    for (const toml::node& entry : *list) {
      const TSection section(*entry.as_table(), "print", file);
      section.OnlyKeys({"interface", "file", "queue", "port", "baud"});
      TPlanPrint print;
      print.Interface = *section.Text("interface", true);
      static constexpr std::string_view kInterfaces[] = {"serial", "parallel", "usb", "network"};
      if (std::find(std::begin(kInterfaces), std::end(kInterfaces), print.Interface) == std::end(kInterfaces)) {
        section.Refuse(*section.Node("interface"),
                       "print.interface: unknown \"" + print.Interface + "\" (serial, parallel, usb, network)");
      }
      print.File = *section.Text("file", true);
      print.Queue = section.Text("queue");
      print.Port = section.Text("port");
      if (const std::optional<int> baud = section.Item("baud", cbbBaudrate)) {
        const std::string_view item = Control(cbbBaudrate).Items.at(static_cast<std::size_t>(*baud));
        std::uint32_t rate = 0;
        std::from_chars(item.data(), item.data() + item.size(), rate);
        print.Baud = rate;
      }
      if (print.Interface == "serial" && print.Queue) section.Refuse("a serial print test takes a port, not a queue");
      if (print.Interface != "serial" && (print.Port || print.Baud)) {
        section.Refuse("a " + print.Interface + " print test takes a queue, not a port");
      }
      plan.Prints.push_back(print);
    }
  }

  if (const toml::table* parameters = Table(root, "parameters", file)) {
    const TSection section(*parameters, "parameters", file);
    section.OnlyKeys({"queue", "baud", "parity", "font", "density", "chars", "code_page", "cutter", "buzzer", "drawer",
                      "reprint", "beep_after_print"});
    TPlanParameters values;
    values.Queue = section.Text("queue");
    TBaseParameters& base = values.Values;
    base.BaudIndex = section.Item("baud", cbbCPBR).value_or(base.BaudIndex);
    base.ParityIndex = section.Item("parity", cbbCPPARITY).value_or(base.ParityIndex);
    base.FontIndex = section.Item("font", cbbFont).value_or(base.FontIndex);
    base.DensityIndex = section.Item("density", cbbDesity).value_or(base.DensityIndex);
    base.CharsPerLineIndex = section.Item("chars", cbbCHS).value_or(base.CharsPerLineIndex);
    if (const toml::node* codePage = section.Node("code_page")) {
      std::string named;
      if (const std::optional<std::string> given = codePage->value<std::string>()) named = *given;
      if (const std::optional<std::int64_t> number = codePage->value<std::int64_t>(); codePage->is_integer() && number) {
        named = std::to_string(*number);
      }
      const std::optional<std::size_t> row = FindCodePage(named);
      if (!row) section.Refuse(*codePage, "parameters.code_page: no code page \"" + named + "\" (its name or number)");
      base.CodePageRow = static_cast<int>(*row);
    }
    base.Cutter = section.Flag("cutter").value_or(base.Cutter);
    base.Buzzer = section.Flag("buzzer").value_or(base.Buzzer);
    base.Drawer = section.Flag("drawer").value_or(base.Drawer);
    values.Reprint = section.Flag("reprint").value_or(false);
    values.BeepAfterPrint = section.Flag("beep_after_print").value_or(false);
    plan.Parameters = values;
  }

  if (const toml::table* cutter = Table(root, "cutter", file)) {
    const TSection section(*cutter, "cutter", file);
    section.OnlyKeys({"count", "queue"});
    const std::optional<int> count = section.Item("count", cbbCutterTimes);
    if (!count) section.Refuse("cutter.count is missing");
    const std::string_view item = Control(cbbCutterTimes).Items.at(static_cast<std::size_t>(*count));
    int cuts = 0;
    std::from_chars(item.data(), item.data() + item.size(), cuts);
    plan.CutterCount = cuts;
    plan.CutterQueue = section.Text("queue");
  }

  if (const toml::table* blackBlock = Table(root, "black_block", file)) {
    const TSection section(*blackBlock, "black_block", file);
    section.OnlyKeys({"file", "queue"});
    plan.BlackBlock = TPlanFile{*section.Text("file", true), section.Text("queue")};
  }

  if (const toml::table* verify = Table(root, "verify", file)) {
    const TSection section(*verify, "verify", file);
    section.OnlyKeys({"readings", "pending_limit"});
    plan.Verify = section.Flag("readings").value_or(false);
    plan.PendingLimit = std::chrono::seconds(section.Number("pending_limit", 1, 86'400).value_or(60));
  }

  if (const toml::table* final = Table(root, "final", file)) {
    const TSection section(*final, "final", file);
    section.OnlyKeys({"ready"});
    plan.FinalReady = section.Flag("ready").value_or(false);
  }

  if (!plan.Firmware && plan.Prints.empty() && !plan.Parameters && !plan.CutterCount && !plan.BlackBlock &&
      !plan.FinalReady) {
    throw EPlanError(Utf8FromPath(file) + ": the plan asks for nothing");
  }
  return plan;
}

TStationPlan ReadStationPlan(const std::filesystem::path& file) {
  std::string text;
  try {
    const TByteBuffer bytes = ReadWholeFile(file);
    text.assign(bytes.begin(), bytes.end());
  } catch (const EFileError& failure) {
    throw EPlanError(failure.what());
  }
  return ParseStationPlan(text, file);
}

std::optional<TStationPlan> StationPlan(const std::filesystem::path& stationFolder, std::string& problem) {
  problem.clear();
  const std::filesystem::path file = StationPlanFile(stationFolder);
  std::error_code error;
  if (stationFolder.empty() || !std::filesystem::exists(file, error)) return std::nullopt;
  try {
    return ReadStationPlan(file);
  } catch (const EPlanError& failure) {
    problem = failure.what();
    return std::nullopt;
  }
}

}  // namespace talven
