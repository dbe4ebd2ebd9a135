// What stands behind a winspool queue: its names from GetPrinterW level 2, judged by
// QueueDeviceOfWindowsPrinter, and for a Standard TCP/IP port the printer's address and
// raw port number from the port monitor's settings in the registry, which every user may
// read (asking the monitor itself through XcvData needs a handle to the port that only
// administrators get on some systems).
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"
#include "transport/spooler/WindowsPrinterDevice.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace talven {

namespace {

constexpr wchar_t kStandardTcpIpPorts[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

std::wstring RegistryText(const std::wstring& key, const wchar_t* value) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::optional<DWORD> RegistryNumber(const std::wstring& key, const wchar_t* value) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return number;
}

// The port monitor's settings of the Standard TCP/IP port `port`, when it is one.
std::optional<TStandardTcpIpPort> StandardTcpIpPort(const std::string& port) {
  const std::wstring key = kStandardTcpIpPorts + WideFromUtf8(port);
  const std::optional<DWORD> protocol = RegistryNumber(key, L"Protocol");
  if (!protocol) return std::nullopt;
  TStandardTcpIpPort settings;
  settings.Protocol = *protocol;
  std::wstring host = RegistryText(key, L"HostName");
  if (host.empty()) host = RegistryText(key, L"IPAddress");
  settings.Host = Utf8FromWide(host);
  settings.PortNumber = RegistryNumber(key, L"PortNumber").value_or(9100);
  return settings;
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(name, &size) ? Utf8FromWide(std::wstring(name, size)) : std::string();
}

}  // namespace

TQueueDevice TWinspoolSpooler::QueueDevice(const std::string& queue, const std::function<bool()>& stop) {
  TQueueDevice device;
  if (queue.empty() || queue.find(',') != std::string::npos) {
    device.Error = queue.empty() ? "no queue" : "not a queue name";
    return device;
  }
  struct TResult {
    TWindowsPrinterNames Names;
    TWin32Error Error;
    bool Ok = false;
  };
  auto result = std::make_shared<TResult>();
  // A call thread of its own: this may run beside the spooler's calls, on any thread,
  // and a print server that does not answer must not hold the reading, nor its stop.
  TSpoolerCallThread calls(options_.CallLimit);
  const bool inTime = calls.Call(
      [result, name = WideFromUtf8(queue), before = options_.BeforeCall] {
        std::wstring printerName = name;
        HANDLE printer = nullptr;
        if (before) before("OpenPrinterW");
        if (!::OpenPrinterW(printerName.data(), &printer, nullptr)) {
          result->Error = TWin32Error::Capture("OpenPrinterW");
          return;
        }
        std::vector<BYTE> info;
        DWORD needed = 0;
        bool got = false;
        for (int attempt = 0; attempt < 4 && !got; ++attempt) {
          if (before) before("GetPrinterW");
          got = ::GetPrinterW(printer, 2, info.empty() ? nullptr : info.data(), static_cast<DWORD>(info.size()),
                              &needed) != FALSE;
          if (got) break;
          result->Error = TWin32Error::Capture("GetPrinterW");
          if (result->Error.Code != ERROR_INSUFFICIENT_BUFFER) break;
          info.assign(needed, 0);
        }
        if (got) {
          const auto& details = *reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
          const auto text = [](const wchar_t* value) { return value != nullptr ? Utf8FromWide(value) : std::string(); };
          result->Names.Printer = details.pPrinterName != nullptr ? text(details.pPrinterName) : Utf8FromWide(name);
          result->Names.Server = text(details.pServerName);
          result->Names.Port = text(details.pPortName);
          result->Ok = true;
        }
        ::ClosePrinter(printer);
      },
      stop);
  if (!inTime) {
    if (stop && stop()) {
      device.Error = "stopped before the spooler answered";
    } else {
      device.Error = "the spooler gave no answer within " + std::to_string(options_.CallLimit.count()) + " ms";
      device.SpoolerFailed = true;
    }
    return device;
  }
  if (!result->Ok) {
    device.Error = std::string(result->Error.Call) + ": " + result->Error.Message();
    // A local queue that is not there is the station's matter, as on CUPS; a print server
    // that does not know its queue, or any other failure, is the spooler failing.
    device.SpoolerFailed = !(result->Error.Code == ERROR_INVALID_PRINTER_NAME && queue.rfind("\\\\", 0) != 0);
    return device;
  }
  result->Names.LocalComputer = ComputerName();
  return QueueDeviceOfWindowsPrinter(result->Names, StandardTcpIpPort);
}

}  // namespace talven
