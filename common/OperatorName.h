// Who runs the program, for the records: the account's name as the system gives it.
// One file per platform.
//
// Thread contract: any thread.
#pragma once

#include <string>

namespace talven {

// "" when the system names nobody.
std::string OperatorName();

}  // namespace talven
