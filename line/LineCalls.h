// The calls into the ODBC drivers that are under way anywhere in the program, for its
// end. A call given up at its bound may still be inside the driver when the program
// ends; on Linux the process's exit then runs the libraries' own clean-ups (OpenSSL's,
// Kerberos') under it, which crash or abort. So at exit no new call starts, and if one is
// still under way the process ends at once without those clean-ups (everything of the
// program's own is written by then; a unit being sent is sent again later). On
// Windows the system ends the other threads before the libraries clean up, so the exit
// is left as it is. One file per platform for the hook at exit.
//
// Thread contract: any thread.
#pragma once

namespace talven {

// A call begins; false when the program is ending (the call must not start).
bool LineCallBegins();
void LineCallEnds();
// The platform's hook at exit. Set again at the end of each link and sender: a library
// that set its own clean-up since (OpenSSL does, at its first use, inside a connect) must
// come after it, as the hooks at exit run in the reverse order of their setting.
void WatchLineCallsAtExit();
// For the end of main, before any hook at exit runs: the program ends here, with
// `status` and without the libraries' clean-ups, when a call is still under way (a
// library may have set its clean-up after the last WatchLineCallsAtExit, inside the very
// call that is still running); else it returns and the program ends as usual.
void EndIfLineCallsUnderWay(int status);

}  // namespace talven
