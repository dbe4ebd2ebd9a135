// What stands behind a winspool queue: its port, from GetPrinterW level 2, and for a
// Standard TCP/IP port the printer's address and raw port number from the port monitor's
// settings in the registry, which every user may read (asking the monitor itself through
// XcvData needs a handle to the port that only administrators get on some systems).
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace talven {

namespace {

constexpr wchar_t kStandardTcpIpPorts[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
// The monitor's protocols: raw TCP, and LPR, which queues print jobs rather than take
// them straight.
constexpr DWORD kRawProtocol = 1;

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

// The printer's address when `port` is a Standard TCP/IP port; Unknown otherwise.
TQueueDevice FromStandardTcpIpPort(const std::wstring& port, TQueueDevice device) {
  const std::wstring key = kStandardTcpIpPorts + port;
  const std::optional<DWORD> protocol = RegistryNumber(key, L"Protocol");
  if (!protocol) {
    device.Error = "port " + device.Description + " is not a Standard TCP/IP port";
    return device;
  }
  if (*protocol != kRawProtocol) {
    device.Kind = TQueueDeviceKind::Other;
    device.Error = "port " + device.Description + " prints by LPR, not to the printer's raw port";
    return device;
  }
  std::wstring host = RegistryText(key, L"HostName");
  if (host.empty()) host = RegistryText(key, L"IPAddress");
  const DWORD number = RegistryNumber(key, L"PortNumber").value_or(9100);
  if (host.empty() || number == 0 || number > 65535) {
    device.Error = "port " + device.Description + " names no printer address";
    return device;
  }
  device.Kind = TQueueDeviceKind::Network;
  device.Host = Utf8FromWide(host);
  device.Port = static_cast<std::uint16_t>(number);
  return device;
}

}  // namespace

TQueueDevice TWinspoolSpooler::QueueDevice(const std::string& queue, const std::function<bool()>& stop) {
  (void)stop;
  if (queue.empty() || queue.find(',') != std::string::npos) {
    TQueueDevice device;
    device.Error = queue.empty() ? "no queue" : "not a queue name";
    return device;
  }
  auto result = std::make_shared<TQueueDevice>();
  // A call thread of its own: this may run beside the spooler's calls, on any thread,
  // and a print server that does not answer must not hold the reading.
  TSpoolerCallThread calls(options_.CallLimit);
  const bool inTime = calls.Call([result, name = WideFromUtf8(queue)] {
    std::wstring printerName = name;
    HANDLE printer = nullptr;
    if (!::OpenPrinterW(printerName.data(), &printer, nullptr)) {
      result->Error = "OpenPrinterW: " + TWin32Error::Capture("OpenPrinterW").Message();
      return;
    }
    std::vector<BYTE> info;
    DWORD needed = 0;
    bool got = false;
    for (int attempt = 0; attempt < 4 && !got; ++attempt) {
      got = ::GetPrinterW(printer, 2, info.empty() ? nullptr : info.data(), static_cast<DWORD>(info.size()),
                          &needed) != FALSE;
      if (!got && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
      if (!got) info.assign(needed, 0);
    }
    if (!got) {
      result->Error = "GetPrinterW: " + TWin32Error::Capture("GetPrinterW").Message();
      ::ClosePrinter(printer);
      return;
    }
    const auto& details = *reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    std::wstring port = details.pPortName != nullptr ? details.pPortName : L"";
    ::ClosePrinter(printer);
    // A printer pool lists its ports with commas: the first stands for them all.
    port = port.substr(0, port.find(L','));
    TQueueDevice device = QueueDeviceFromPortName(Utf8FromWide(port));
    if (device.Kind == TQueueDeviceKind::Unknown && !port.empty()) device = FromStandardTcpIpPort(port, device);
    *result = device;
  });
  if (!inTime) {
    TQueueDevice device;
    device.Error = "the spooler gave no answer within " + std::to_string(options_.CallLimit.count()) + " ms";
    return device;
  }
  return *result;
}

}  // namespace talven
