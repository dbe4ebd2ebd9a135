// One closed unit to the line database, with its steps and readings, in one transaction,
// keyed by the station's id and the station's own numbers. A unit the line already has
// under its key (a repeat: a try whose commit was abandoned but went through, another
// program of the station sending at the same time) is recognised and counted as
// delivered, never stored twice; another unit under the same key (two stations that
// share an id) is refused, so that nothing is lost silently.
//
// Thread contract: the link's thread.
#pragma once

#include <string>

#include "line/LineLink.h"
#include "line/LineRecords.h"

namespace talven {

enum class TLineSent : std::uint8_t { Delivered, AlreadyThere };

// Throws ELineError (kLineStationClash for another unit under the key).
TLineSent SendUnit(TLineLink& link, const std::string& station, const TLineUnit& unit);

}  // namespace talven
