// The text a port's opening fails with, for tests that compare it.
#pragma once

#include <string>

#include "transport/serial/SerialComm.h"

namespace talven::test {

inline std::string OpenError(TComm& comm) {
  try {
    comm.OpenPort();
  } catch (const ECommsError& e) {
    return e.what();
  }
  return "(opened)";
}

}  // namespace talven::test
