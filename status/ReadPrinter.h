// A status reading from where it goes to its outcome: the link the target names is
// opened (the serial port through the serial component, or a TCP connection to the
// printer's raw port), the questions asked, and the link closed again.
//
// Thread contract: runs on the calling thread, which owns the link for the reading's
// length; bounded as ReadStatus is, plus the TCP connect's bound.
#pragma once

#include "status/PrinterLink.h"
#include "status/ReadingTarget.h"
#include "status/StatusReading.h"
#include "transport/spooler/Spooler.h"

namespace talven {

TStatusReading ReadPrinter(const TReadingTarget& target, const TReadingTimes& times, const TStopCheck& stop);

// The printer behind a network queue, at the address the spooler gives for it. A queue
// whose printer sits on a USB, parallel or serial port, or whose address the spooler does
// not give, ends at once as NoPath: the spooler only sends, it carries no answer back.
TStatusReading ReadQueuePrinter(Spooler& spooler, const std::string& queue, const TReadingTimes& times,
                                const TStopCheck& stop);

}  // namespace talven
