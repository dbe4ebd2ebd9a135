// Raising a worker thread above the owner's thread, so that the port is served before
// work on the window's thread.
#pragma once

namespace talven {

// Raises the calling thread by `steps` levels. Best effort: without the privilege to
// do so (an ordinary user may not raise a Linux thread's nice value) the thread simply
// keeps its level.
void RaiseCurrentThreadPriority(int steps);

}  // namespace talven
