// One Wine server for the whole test program, started by the first test that needs it
// and stopped when the program ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/wine/WineProbe.h"

namespace talven::test {

// The program's suite; skips the calling test where the Windows tests cannot run.
TWineSuite* SharedWineSuite();

}  // namespace talven::test

#define TALVEN_SKIP_WITHOUT_WINE()                                      \
  do {                                                                  \
    if (auto talvenWhy = ::talven::test::TWineSuite::MissingReason())   \
      GTEST_SKIP() << *talvenWhy;                                       \
  } while (false)
