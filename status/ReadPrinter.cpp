#include "status/ReadPrinter.h"

#include <cstdlib>
#include <memory>

#include "status/CupsDeviceUri.h"
#include "status/SerialPrinterLink.h"
#include "status/TcpPrinterLink.h"

namespace talven {

TStatusReading ReadPrinter(const TReadingTarget& target, const TReadingTimes& times, const TStopCheck& stop) {
  TStatusReading reading;
  std::unique_ptr<TPrinterLink> link;
  if (target.Serial()) {
    try {
      link = std::make_unique<TSerialPrinterLink>(target.PortPath, target.BaudRate);
    } catch (const ECommsError& error) {
      reading.Outcome = TReadingOutcome::PortError;
      reading.Detail = error.what();
    }
  } else {
    TTcpConnectError error;
    link = TTcpPrinterLink::Connect(target.Host, target.TcpPort, times.Connect, stop, error);
    if (!link) {
      // Nothing that listens there is as good as a printer that does not answer.
      reading.Outcome = error.Stopped ? TReadingOutcome::Stopped : TReadingOutcome::NoAnswer;
      reading.Detail = error.Text;
    }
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
      if (const std::optional<std::string> uri = AskCupsDeviceUri(*cups, times.Connect, stop, why)) {
        const std::string through = device.Description;
        device = QueueDeviceFromUri(*uri);
        device.Description = through + " -> " + device.Description;
      } else {
        device.Error = why;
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
  reading.Outcome = TReadingOutcome::NoPath;
  switch (device.Kind) {
    case TQueueDeviceKind::Usb:
    case TQueueDeviceKind::Parallel:
    case TQueueDeviceKind::Serial:
      reading.Detail = "queue " + queue + " prints on a " + DeviceKindName(device.Kind) + " port (" +
                       device.Description + "): its printer cannot answer through the spooler";
      break;
    case TQueueDeviceKind::Other:
      reading.Detail = "queue " + queue + " does not print to a printer's raw TCP port (" + device.Description + ")";
      break;
    case TQueueDeviceKind::Unknown:
    case TQueueDeviceKind::Network:
      reading.Detail = "the printer's address behind queue " + queue + " is not known" +
                       (device.Error.empty() ? std::string() : ": " + device.Error);
      break;
  }
  return reading;
}

}  // namespace talven
