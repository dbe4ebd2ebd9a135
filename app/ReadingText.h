// The status line's words for a status reading: who the printer is and whether it is
// ready ("型号 TV-80，固件 2.06.1，序列号 TV8024A00917：就绪"), in red when it is not or
// when it could not be read. Pure; any thread.
#pragma once

#include "app/StatusLine.h"
#include "status/StatusReading.h"

namespace talven {

TStatusText ReadingText(const TStatusReading& reading);
// "就绪", or why not: "缺纸", "开盖、缺纸", "离线"...
std::string ReadinessText(const TPrinterState& state);
// "型号 TV-80，固件 2.06.1，序列号 TV8024A00917", with the parts the printer gave.
std::string IdentityText(const TPrinterIdentity& identity);
// "串口 ttyVPRN0" or "网口 4-network" (or the printer's address when given without a queue).
std::string ReadingPlace(const TReadingTarget& target);

}  // namespace talven
