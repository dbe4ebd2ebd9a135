// The virtual printer's job receiver, for tests: one loopback connection is one job.
#pragma once

#include "tools/vprinter/receiver/JobReceiver.h"

namespace talven::test {
using talven::TJobReceiver;
using talven::TReceivedJob;
}  // namespace talven::test
