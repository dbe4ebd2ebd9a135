#include "line/LineCalls.h"

namespace talven {

// ExitProcess ends the other threads before any DLL cleans up: nothing to watch.
void WatchLineCallsAtExit() {}
void EndIfLineCallsUnderWay(int) {}

}  // namespace talven
