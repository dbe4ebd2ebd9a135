#include "status/ReadPrinter.h"

#include <cstdlib>
#include <memory>

#include "status/CupsDeviceUri.h"
#include "status/SerialPortTrouble.h"
#include "status/SerialPrinterLink.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

// A port that would not open, told apart as far as the component and the system can.
void PortFailed(TStatusReading& reading, const TReadingTarget& target, const ECommsError& error) {
  reading.Outcome = TReadingOutcome::PortError;
  std::string text = error.what();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.starts_with("File handle is not a comm handle")) {
    reading.Cause = TReadingCause::NotASerialPort;
    reading.Detail = target.PortPath + " is not a serial port";
    return;
  }
  const std::string why = SerialPortTrouble(target.PortPath);
  reading.Cause = why == kPortHeldByAnother ? TReadingCause::PortHeld : TReadingCause::PortFailed;
  reading.Detail = text + " " + target.PortPath + (why.empty() ? "" : ": " + why);
}

void ConnectFailed(TStatusReading& reading, const TReadingTarget& target, const TTcpConnectError& error,
                   std::chrono::milliseconds bound) {
  reading.Outcome = TReadingOutcome::NoAnswer;
  reading.Detail = error.Text;
  switch (error.Failure) {
    case TConnectFailure::Stopped:
      reading.Outcome = TReadingOutcome::Stopped;
      reading.Detail = "stopped";
      return;
    case TConnectFailure::Refused:
      reading.Cause = TReadingCause::NothingListening;
      reading.Detail = "no printer listening at " + target.Where() + " (" + error.Text + ")";
      return;
    case TConnectFailure::NoSuchHost:
      reading.Cause = TReadingCause::NoSuchHost;
      reading.Detail = "no such host " + target.Host + " (" + error.Text + ")";
      return;
    case TConnectFailure::TimedOut:
      reading.Cause = TReadingCause::NoAnswerInTime;
      reading.Detail = "no connection within " + std::to_string(bound.count()) + " ms (" + error.Text + ")";
      return;
    case TConnectFailure::Other:
      reading.Cause = TReadingCause::LineClosed;
      return;
  }
}

}  // namespace

TStatusReading ReadPrinter(const TReadingTarget& target, const TReadingTimes& times, const TStopCheck& stop) {
  TStatusReading reading;
  std::unique_ptr<TPrinterLink> link;
  if (target.Serial()) {
    try {
      link = std::make_unique<TSerialPrinterLink>(target.PortPath, target.BaudRate);
    } catch (const ECommsError& error) {
      PortFailed(reading, target, error);
    }
  } else {
    TTcpConnectError error;
    link = TTcpPrinterLink::Connect(target.Host, target.TcpPort, times.Connect, stop, error);
    if (!link) ConnectFailed(reading, target, error, times.Connect);
  }
  if (link) reading = ReadStatus(*link, times, stop);
  reading.Target = target;
  return reading;
}

TStatusReading ReadQueuePrinter(Spooler& spooler, const std::string& queue, const TReadingTimes& times,
                                const TStopCheck& stop) {
  TQueueDevice device = spooler.QueueDevice(queue, stop);
  if (stop && stop()) {
    TStatusReading reading;
    reading.Target.Kind = TReadingTarget::TKind::Network;
    reading.Target.Queue = queue;
    reading.Outcome = TReadingOutcome::Stopped;
    reading.Detail = device.Error;
    return reading;
  }
  // A queue that prints to a queue of a CUPS server (Wine's "CUPS:queue" ports, an IPP
  // port to a server): the printer is the one behind that queue.
  if (device.Kind == TQueueDeviceKind::Unknown || device.Kind == TQueueDeviceKind::Other) {
    const char* server = std::getenv("CUPS_SERVER");
    if (const std::optional<TCupsQueueRef> cups = CupsQueueOfPort(device.Description, server ? server : "")) {
      std::string why;
      bool unreachable = false;
      if (const std::optional<std::string> uri = AskCupsDeviceUri(*cups, times.Connect, stop, why, unreachable)) {
        const std::string through = device.Description;
        device = QueueDeviceFromUri(*uri);
        device.Description = through + " -> " + device.Description;
      } else {
        device.Error = why;
        device.SpoolerFailed = unreachable;
      }
    }
  }
  TReadingTarget target;
  target.Kind = TReadingTarget::TKind::Network;
  target.Queue = queue;
  target.DeviceKind = device.Kind;
  target.Device = device.Description;
  if (device.Kind == TQueueDeviceKind::Network) {
    target.Host = device.Host;
    target.TcpPort = device.Port;
    return ReadPrinter(target, times, stop);
  }
  TStatusReading reading;
  reading.Target = target;
  if (stop && stop()) {
    reading.Outcome = TReadingOutcome::Stopped;
    reading.Detail = "stopped";
    return reading;
  }
  if (device.SpoolerFailed) {
    reading.Outcome = TReadingOutcome::SpoolerError;
    reading.Cause = TReadingCause::SpoolerFailed;
    reading.Detail = "the spooler failed while asked for the printer behind queue " + queue + ": " + device.Error;
    return reading;
  }
  reading.Outcome = TReadingOutcome::NoPath;
  switch (device.Kind) {
    case TQueueDeviceKind::Usb:
    case TQueueDeviceKind::Parallel:
    case TQueueDeviceKind::Serial:
      reading.Detail = "the queue prints on a " + std::string(DeviceKindName(device.Kind)) + " port (" +
                       device.Description + "): its printer cannot answer through the spooler";
      break;
    case TQueueDeviceKind::Other:
      reading.Detail = "the queue does not print to a printer's raw TCP port (" + device.Description + ")" +
                       (device.Error.empty() ? std::string() : ": " + device.Error);
      break;
    case TQueueDeviceKind::Unknown:
    case TQueueDeviceKind::Network:
      reading.Detail = "the printer's address behind the queue is not known" +
                       (device.Error.empty() ? std::string() : ": " + device.Error);
      break;
  }
  return reading;
}

}  // namespace talven
