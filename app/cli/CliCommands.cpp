#include "app/cli/CliCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>

#include "app/cli/CliChoices.h"
#include "parameters/FactoryParameters.h"
#include "procedures/Actions.h"
#include "status/PrinterQuestions.h"

namespace talven::cli {

namespace {

using enum TControlId;

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// Appended, not added up: GCC 12 warns falsely (-Wrestrict) on a literal + a temporary.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string Choices(TControlId list) {
  return ItemsText(list) + " (default " + std::string(DefaultItem(list)) + ")";
}

std::string OnOff(TControlId checkBox) { return DefaultChecked(checkBox) ? "on" : "off"; }

const TOptionSpec kJson{"json", "", "print one JSON object with the result on stdout"};
const TOptionSpec kWait{"wait", "",
                        "exit 0 only once the spooler reports every job completed (not just handed over)"};
const TOptionSpec kLine{"line", "",
                        "ask the line database (TALVEN_LINE_DATABASE, or [line] in station.toml) instead of this "
                        "station's records"};
const TOptionSpec kTimeout{"timeout", "SECONDS", "how long --wait waits for the spooler (default 300)"};
const TOptionSpec kQueue{"queue", "QUEUE", "the spooler queue to send to (see: talven-cli list queues)"};
const TOptionSpec kAnswerTimeout{"answer-timeout", "MS",
                                 "how long each state answer is awaited before the printer counts as silent "
                                 "(default 1000; the ID answers get at least 2000)"};

TOptionSpec SerialPort(std::string help) { return {"port", "PORT", std::move(help)}; }
TOptionSpec SerialBaud() { return {"baud", "N", "the port's baud rate: " + Choices(cbbBaudrate)}; }

std::string DeviceDetails(const TDeviceTest& test, TControlId button) {
  return "Sends " + Hex(test.Command) + " over the serial port (open, 5 ms, write, 10 ms, close), then the\n"
         "same bytes as the raw job " + Quoted(test.JobName) + " on QUEUE, as the window's " +
         std::string(Control(button).Caption) + " button does.\n"
         "Give --port, --queue or both. When the port cannot be opened, nothing goes to the queue\n"
         "either, as in the window.";
}

TCommand DeviceCommand(const TDeviceTest& test, TControlId button, std::string summary) {
  return {test.Key,
          "[--port PORT [--baud N]] [--queue QUEUE] [--wait [--timeout SECONDS]] [--json]",
          std::move(summary),
          {SerialPort("the serial port to send over (a name from `talven-cli list ports`, or a device path)"),
           SerialBaud(), kQueue, kWait, kTimeout, kJson},
          DeviceDetails(test, button)};
}

std::vector<TCommand> BuildCommands() {
  std::vector<TCommand> commands;
  commands.push_back(
      {"list",
       "[queues|ports|files|code-pages] [--json]",
       "the queues, serial ports and test files, as the window shows them",
       {kJson},
       "Queues in the spooler's order, each with the step the window selects it for at start-up\n"
       "(firmware, parallel, usb, network); serial ports by name and device (TALVEN_SERIAL_PORTS\n"
       "replaces them, as for the window); test files (*.bin) and black-block files (*.rtt) in\n"
       "the program's folder and below, then in the station's test-file folder, by name and\n"
       "path; a name in both is listed twice, the program's first, and a FILE given by that\n"
       "name is the program's. \"code-pages\" lists the names and numbers that factory\n"
       "--code-page takes."});

  commands.push_back(
      {"firmware",
       "--queue QUEUE [--wait] [--timeout SECONDS] [--json] FILE\n"
       "       talven-cli firmware --queue QUEUE (--verify-port PORT [--baud N] | --verify-host HOST[:PORT])\n"
       "                           [--expect VERSION] [--answer-timeout MS] [--timeout SECONDS] [--json] FILE\n"
       "       talven-cli firmware --check-only [--json] FILE",
       "check a firmware file, frame it and download it",
       {kQueue, {"check-only", "", "check the file and say whether it is valid; send nothing"}, kWait,
        {"timeout", "SECONDS",
         "how long --wait waits for the spooler, and --verify-* for the printer to come back (default 300)"},
        {"verify-port", "PORT", "read the printer's firmware over this serial port before and after"},
        {"baud", "N", "with --verify-port, the port's baud rate: " + Choices(cbbBaudrate)},
        {"verify-host", "HOST[:PORT]", "read the printer's firmware at this network address (port 9100 when none)"},
        {"expect", "VERSION",
         "with --verify-*, the version the printer must report after the download, as it reports it"},
        kAnswerTimeout, kJson},
       "Checks FILE: at least 256 bytes, the length field at offset 4 (32-bit little-endian)\n"
       "equal to the file's size, and its 32-bit little-endian words summing to 0. A valid file\n"
       "goes out behind the download header 1F 75 and its size (32-bit big-endian) as one raw\n"
       "job " + Quoted(FirmwareJobName) + " on QUEUE, as the window's 下载程序 button sends it. A file that\n"
       "fails a check is refused with the check's name and exit status 3; nothing is sent.\n"
       "With --verify-port or --verify-host the printer is read first, as `talven-cli status`\n"
       "does. One that does not answer gets nothing (exit status 8), nor one that would hold the\n"
       "image and flash itself later, unwatched: offline, paper out, cover open, an error (exit\n"
       "status 7; paper near its end is said and is no refusal). Then the file is downloaded and\n"
       "the printer asked again and again, each question as soon as the last answer came, until\n"
       "it has gone silent for its restart (no answer within 100 ms, its connection closed or\n"
       "refused) and answers again, within --timeout; a restart shorter than 100 ms may go\n"
       "unseen. Then it is read once more, and the firmware versions before and after are\n"
       "reported and written to the station log; a version that was not read is never compared\n"
       "(\"verify\":\"unknown\", exit status 8, or 7 when the printer answered but was not\n"
       "online). --expect names the version the printer must report after the download; another\n"
       "one is exit status 9. Exit status 8 when the printer does not come back, 6 when it\n"
       "answered throughout and never restarted. A download it did not take is cancelled while\n"
       "the spooler has not started sending it (in a stopped queue, say); one being sent is\n"
       "never cut, and the report says it will flash the printer when it arrives."});

  std::string tests;
  for (const TPrintTest& test : PrintTests) {
    tests += "  " + std::string(test.Key) + std::string(13 - test.Key.size(), ' ') + Quoted(test.JobName) + "\n";
  }
  commands.push_back(
      {"print",
       "--queue QUEUE [--test TEST] [--job-name NAME] [--wait [--timeout SECONDS]] [--json] FILE",
       "a print test: the file, then the drawer kick, as one job",
       {kQueue,
        {"test", "TEST", "which print button's job: parallel, usb, network, black-block (default parallel)"},
        {"job-name", "NAME", "the job's name on the spooler instead of the test's own"},
        kWait, kTimeout, kJson},
       "Sends FILE and then the drawer kick " + Hex(DrawerKickTrailer) +
           " as one raw job on QUEUE, as the window's\n"
           "print buttons do. The job is named after the test:\n" + tests +
           "FILE is a path, or the name of a test file that `talven-cli list files` shows (*.rtt\n"
           "for black-block, *.bin for the others)."});

  commands.push_back(
      {"serial",
       "--port PORT [--baud N] [--json] FILE",
       "the serial print test: a file over a serial port",
       {SerialPort("the serial port (a name from `talven-cli list ports`, or a device path)"), SerialBaud(),
        kJson},
       "Opens PORT, waits 50 ms, writes FILE and closes the port once the last byte has left,\n"
       "as the window's serial 打印 button does. FILE is a path, or the name of a *.bin test file\n"
       "that `talven-cli list files` shows. Progress shows on stderr when it is a terminal.\n"
       "Ctrl-C stops the transfer and closes the port (exit status 130)."});

  commands.push_back(DeviceCommand(FeedTest, btnFeed, "the paper feed test, over serial and/or the spooler"));
  commands.push_back(DeviceCommand(BuzzerTest, btnBuzzer, "the buzzer test, over serial and/or the spooler"));
  commands.push_back(DeviceCommand(CutterTest, btnCutter, "the cutter test, over serial and/or the spooler"));
  commands.back().Details +=
      "\nThe window's continuous cutter test sends exactly this job every 1.5 s:\n"
      "  while talven-cli cutter --queue QUEUE; do sleep 1.5; done";
  commands.push_back(DeviceCommand(DrawerTest, btnDrawer, "the cash drawer test, over serial and/or the spooler"));

  commands.push_back(
      {"factory",
       "--queue QUEUE [PARAMETER OPTIONS] [--wait [--timeout SECONDS]] [--json]",
       "write the factory parameters (three jobs)",
       {kQueue,
        {"baud", "N", "the printer's serial baud rate: " + Choices(cbbCPBR)},
        {"parity", "P", "the printer's serial parity: " + Choices(cbbCPPARITY)},
        {"font", "F", "the printer's font: " + ItemsText(cbbFont) + ", or A, B, C (default " +
                          std::string(DefaultItem(cbbFont)) + ")"},
        {"density", "D", "print density: " + ItemsText(cbbDesity) + ", or normal, darker (default " +
                             std::string(DefaultItem(cbbDesity)) + ")"},
        {"chars", "N", "characters per line: " + Choices(cbbCHS)},
        {"code-page", "CP", "code page, by name or number (default CHINESE, 255; see: talven-cli list code-pages)"},
        {"cutter", "", "a cutter is fitted (default " + OnOff(chkCutter) + ")"},
        {"no-cutter", "", "no cutter is fitted"},
        {"buzzer", "", "a buzzer is fitted (default " + OnOff(chkBuzzer) + ")"},
        {"no-buzzer", "", "no buzzer is fitted"},
        {"drawer", "", "a cash drawer port is fitted (default " + OnOff(chkDrawer) + ")"},
        {"no-drawer", "", "no cash drawer port is fitted"},
        {"reprint", "", "reprint after paper out (default " + OnOff(chkReprint) + ")"},
        {"no-reprint", "", "no reprint after paper out"},
        {"beep-after-print", "", "beep when a print ends (default " + OnOff(chkBAP) + ")"},
        {"no-beep-after-print", "", "no beep when a print ends"},
        kWait, kTimeout, kJson},
       "Sends the base parameter block (11 bytes, job " + Quoted(BaseParameterJobName) +
           "), then the paper-out reprint\n"
           "switch (job " + Quoted(ReprintJobName) + ") and the beep-after-print switch (job " +
           Quoted(BeepAfterPrintJobName) +
           "), each as its own\n"
           "raw job on QUEUE, as the window's 设置 button does. Each option stands for one control\n"
           "of the window's third panel; one not given keeps the window's start-up value."});

  commands.push_back({"cutter-test",
                      "--queue QUEUE [--count N] [--wait [--timeout SECONDS]] [--json]",
                      "the counted cutter test",
                      {kQueue, {"count", "N", "how many cuts: " + Choices(cbbCutterTimes)}, kWait, kTimeout, kJson},
                      "Sends N x 4 bytes of 1D 56 as one raw job " + Quoted(CutterTestJobName) +
                          " on QUEUE, as the window's\n" + std::string(Control(btnTest_Cutter).Caption) +
                          " button does."});

  commands.push_back({"restart",
                      "--queue QUEUE [--wait [--timeout SECONDS]] [--json]",
                      "restart the printer",
                      {kQueue, kWait, kTimeout, kJson},
                      "Sends the restart command " + Hex(RestartCommand) + " as the raw job " +
                          Quoted(RestartJobName) +
                          " on QUEUE. The window asks\n"
                          "first; here the command itself is the confirmation."});
  commands.push_back(
      {"status",
       "(--port PORT [--baud N] | --queue QUEUE | --host HOST[:PORT]) [--answer-timeout MS] [--json]",
       "read the printer's state and identity back",
       {SerialPort("ask over this serial port (a name from `talven-cli list ports`, or a device path)"),
        SerialBaud(),
        {"queue", "QUEUE", "ask the network printer behind this queue, at the address the spooler gives"},
        {"host", "HOST[:PORT]", "ask the network printer at this address (port 9100 when none is given)"},
        kAnswerTimeout, kJson},
       "Asks the real-time status (" + HexBytes(QuestionSpec(TQuestion::PrinterStatus).Bytes) + " to " +
           HexBytes(QuestionSpec(TQuestion::PaperSensor).Bytes) + ") and the printer ID (1D 49 01 to 03, 41 to 45),\n"
           "one question at a time, each state answer awaited up to --answer-timeout (1 s) and each ID\n"
           "answer up to 2 s, and checked against the bits every answer keeps fixed; nothing else is\n"
           "sent, and a line that keeps sending is given up at the same bounds. Prints who the\n"
           "printer is (model, maker, firmware, serial number) and whether it is ready: online,\n"
           "paper adequate, cover shut, no cutter or other error (a roll near its end counts as not\n"
           "ready). The reading goes to the station log as a line of its own (\"kind\":\"status\").\n"
           "A queue's printer is asked over a TCP connection of its own to the address behind the\n"
           "queue (a socket:// device); a queue on a USB or parallel port cannot carry an answer\n"
           "back, which is said at once. Exit status 0 ready, 7 not ready, 8 no answer (which one\n"
           "is said: no printer listening at the address, no such host, no answer in time, not a\n"
           "printer's answer), 4 a port that is not a serial port, 5 a port held by another program\n"
           "or a spooler that failed while asked for the queue's printer."});
  commands.push_back(
      {"bringup",
       "--plan FILE [--port PORT [--baud N] | --host HOST[:PORT]] [--queue QUEUE] [--firmware FILE]\n"
       "                          [--timeout SECONDS] [--answer-timeout MS] [--json]",
       "bring one unit up by a station plan, and judge it",
       {{"plan", "FILE", "the station plan (TOML) the unit must pass"},
        SerialPort("the unit's identity path: the serial port it is read through (default: the station's setting)"),
        SerialBaud(),
        {"host", "HOST[:PORT]", "the unit's identity path: a network printer's address"},
        {"queue", "QUEUE", "where the steps go that the plan names no queue for"},
        {"firmware", "FILE", "the firmware file, when the plan names it by SHA-256 only"},
        {"timeout", "SECONDS", "how long the firmware's restart is waited for (default 300)"},
        kAnswerTimeout, kJson},
       "Runs the plan on the unit on the bench, step after step, as the window would, and leaves\n"
       "the same record: it reads the unit through its identity path (a printer that does not\n"
       "answer, or would hold what it is sent, gets nothing), downloads the firmware and reads\n"
       "the version back, runs the print tests, each job followed to its end and, where the\n"
       "plan asks, a reading after it, writes the factory parameters, runs the counted cutter\n"
       "test and the black block, and reads the printer once more. Each step is printed as it\n"
       "goes; then the verdict of every step and of the unit. The run owns the unit it opens:\n"
       "the unit closes when it ends; Ctrl-C leaves it unfinished, with every finished step.\n"
       "Exit status 0 the unit passed, 10 it failed, 11 the plan could not be carried through."});
  commands.push_back(
      {"units",
       "[--line] [--serial SERIAL] [--since TIME] [--until TIME] [--json|--csv]",
       "list the units in the station's records",
       {{"serial", "SERIAL", "only the units of this serial number"},
        kLine,
        {"since", "TIME", "only units opened at or after TIME (ISO 8601: 2026-12-13 or 2026-12-13T10:31)"},
        {"until", "TIME", "only units opened before TIME (a date alone: before the end of that day)"},
        kJson,
        {"csv", "", "print the list as CSV (one header line, one line per unit)"}},
       "Lists the units of the station's unit records, oldest first: the serial number each printer\n"
       "reported (unidentified: actions while no unit was open), model and firmware as read, when\n"
       "it was opened and closed and why, and its steps (done, failed, only assumed to be its).\n"
       "TIME is local unless it carries an offset (\"Z\", \"+08:00\").\n"
       "With --line the same list comes from the line database, every station's units, each with\n"
       "its station (\"station\" in JSON, a first column in CSV)."});
  commands.push_back(
      {"unit",
       "SERIAL [--line] [--json]\n       talven-cli unit close [--json]",
       "one unit's whole record, or close the unit on the bench",
       {kLine, kJson},
       "Shows every record of the unit with serial number SERIAL, each time it was brought up:\n"
       "who it said it was, every step in order (what went where, the file and its SHA-256,\n"
       "bytes, outcome, times, and whether the step was confirmed by a reading of the same\n"
       "serial number on its own path or only assumed by order) and every reading.\n"
       "\"unit close\" closes the unit open on the station, as the window's 下一台 does; a\n"
       "serial number that is itself \"close\" is given as \"unit -- close\".\n"
       "With --line the record comes from the line database, from every station that had the unit."});
  commands.push_back(
      {"db",
       "init|schema|status [--json]\n       talven-cli db send [--timeout SECONDS] [--json]",
       "the line database: make its tables, see how the station stands, send what waits",
       {{"timeout", "SECONDS", "with send, how long to keep sending (default 60)"}, kJson},
       "The line database is set by TALVEN_LINE_DATABASE or by [line] database in the station's\n"
       "station.toml: an ODBC connection string or a data source name (see the README); its password\n"
       "is never shown. The station's programs copy every closed unit there, with its steps and\n"
       "readings, in the background; the station never waits for it.\n"
       "  init    make the tables, or bring them to this program's version (the account must be\n"
       "          allowed to: the database's owner, say)\n"
       "  schema  print the tables' SQL, for an administrator to run by hand\n"
       "  status  the setting (password masked), the station's id, the units waiting, and whether\n"
       "          the line database answers\n"
       "  send    send what waits now and say how it went (exit status 12 while units wait)"});
  return commands;
}

// Display columns of UTF-8 text: a Chinese character takes two.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    columns += c >= 0xE0 ? 2 : 1;
  }
  return columns;
}

std::string OptionLine(const TOptionSpec& option) {
  constexpr std::size_t kColumn = 26;
  constexpr std::size_t kWidth = 80;
  std::string text = "  --" + std::string(option.Name);
  if (!option.Value.empty()) text += " " + std::string(option.Value);
  text += text.size() < kColumn ? std::string(kColumn - text.size(), ' ') : "\n" + std::string(kColumn, ' ');
  std::size_t column = kColumn;
  std::string_view rest = option.Help;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.size(), rest.find(' '));
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (!first && column + 1 + Columns(word) > kWidth) {
      text += "\n" + std::string(kColumn, ' ');
      column = kColumn;
      first = true;
    }
    if (!first) {
      text += ' ';
      ++column;
    }
    text += word;
    column += Columns(word);
    first = false;
  }
  return text + "\n";
}

}  // namespace

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = BuildCommands();
  return commands;
}

const TCommand* FindCommand(std::string_view name) {
  const auto& commands = Commands();
  const auto found =
      std::find_if(commands.begin(), commands.end(), [&](const TCommand& command) { return command.Name == name; });
  return found == commands.end() ? nullptr : &*found;
}

std::string ExitStatusHelp() {
  return "Exit status:\n"
         "  0    done: every byte handed over (with --wait: every job completed on the spooler)\n"
         "  1    a fault of talven-cli itself\n"
         "  2    bad usage or input: an unknown option or value, a missing or unusable file\n"
         "  3    the firmware file fails a check (the message says which)\n"
         "  4    no such queue or serial port on this station\n"
         "  5    the transfer failed: the spooler or the port failed or could not be reached,\n"
         "       not every byte was handed over\n"
         "  6    with --wait: a job was not completed (aborted, cancelled, its queue stopped, or\n"
         "       still waiting after --timeout); with --verify-*: the printer never restarted\n"
         "  7    status: the printer answered but is not ready (the reason is in the output)\n"
         "  8    status, firmware --verify-*: the printer did not answer (or not as a printer\n"
         "       answers), or its queue cannot carry an answer (USB, parallel)\n"
         "  9    firmware --expect: the printer reports another version after the download\n"
         "  10   bringup: the unit failed the plan\n"
         "  11   bringup: the plan could not be carried through (no answer, not ready, a step\n"
         "       not verified)\n"
         "  12   the line database could not be reached or refused the request (db, --line)\n"
         "  130  interrupted (Ctrl-C, SIGTERM or SIGHUP): a reading or a wait for the printer ends\n"
         "       at once, the job being handed over still goes out whole, the others are not\n"
         "       sent; a second Ctrl-C ends every wait at once and the program ends as soon as\n"
         "       its log lines are written (at most 2 s); a third ends it on the spot\n";
}

std::string ProgramHelp() {
  std::string text =
      "talven-cli 2.06: the station window's actions from a script, with the same bytes and\n"
      "job names as the window.\n"
      "\n"
      "Usage: talven-cli COMMAND [OPTIONS] [FILE]\n"
      "       talven-cli COMMAND --help\n"
      "\n"
      "Commands:\n";
  for (const TCommand& command : Commands()) {
    text += "  " + std::string(command.Name) + std::string(14 - command.Name.size(), ' ') + command.Summary + "\n";
  }
  text +=
      "\n"
      "Every command that sends checks all its input first: bad input sends nothing. Each\n"
      "delivery is written to the station log, as the window's are\n"
      "($XDG_STATE_HOME/talven/station.jsonl, else ~/.local/state/talven/station.jsonl),\n"
      "marked \"program\":\"talven-cli\". Errors go to stderr, one line each.\n"
      "\n" +
      ExitStatusHelp();
  return text;
}

std::string CommandHelp(const TCommand& command) {
  std::string summary = command.Summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::string text = "Usage: talven-cli " + std::string(command.Name) + " " + command.Usage + "\n\n" + summary +
                     ".\n\n" + "Options:\n";
  for (const TOptionSpec& option : command.Options) text += OptionLine(option);
  text += OptionLine({"help", "", "show this help"});
  text += "\n" + command.Details + "\n\n" + ExitStatusHelp();
  return text;
}

}  // namespace talven::cli
