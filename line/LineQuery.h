// Asking the line database what the stations sent: the same questions and the same rows
// as the station's own records (records/RecordsQuery.h), each unit with its station.
//
// Thread contract: the link's thread. Throws ELineError.
#pragma once

#include <string_view>
#include <vector>

#include "line/LineLink.h"
#include "records/RecordsQuery.h"

namespace talven {

std::vector<TUnitRow> ListLineUnits(TLineLink& link, const TUnitFilter& filter);
// Every unit of that serial number on any station, oldest first, with steps and readings.
std::vector<TUnitRecord> LineUnitRecords(TLineLink& link, std::string_view serialNumber);

}  // namespace talven
