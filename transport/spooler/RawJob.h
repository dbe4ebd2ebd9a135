// Raw jobs over the Spooler seam: the job sequence open, start document, start page,
// write, end page, end document, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/MemoryStream.h"
#include "transport/spooler/Spooler.h"

namespace talven {

// `queue` is the firmware queue's selection; nullopt (no selection) sends nothing.
// Returns the count the spooler reports written, or 0 when the job cannot be started.
std::int32_t SendBufferToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                               const std::string& jobName, const std::uint8_t* data,
                               std::int32_t length);

// Sends the stream from its position to its end in 1024-byte chunks as one job.
// True when every chunk was taken whole and the document was ended.
bool SendStreamToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                       const std::string& jobName, TMemoryStream& stream);

}  // namespace talven
