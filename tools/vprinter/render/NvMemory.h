// The printer's NV images kept in a file between runs, as a print job of the commands that
// define them (GS 8 L's NV raster graphics, FS q's bit images): the file needs no format of
// its own, and the decoder and vprinter_render read it like any job.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/vprinter/render/PrinterState.h"

namespace talven::render {

// The commands that define `images`' NV graphics and NV bit images.
std::vector<std::uint8_t> NvMemoryJob(const TStoredImages& images);

}  // namespace talven::render
