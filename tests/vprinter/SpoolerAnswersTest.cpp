// Jobs that reach the answering printer through the spooler, as every print test's do: a
// raw queue's socket backend sends without waiting for the printer's end of the
// connection (waiteof=false) and reads or drops what comes back. Answers must neither
// cut a job short nor keep it from completing, also while the printer holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/TestBytes.h"
#include "tests/vprinter/VprinterHarness.h"
#include "transport/spooler/CupsSpooler.h"
#include "transport/spooler/RawJob.h"

namespace talven::test {
namespace {

// Text, questions of every kind, a raster image (of random bytes, larger than the
// receive buffer) and a drawer kick.
Bytes JobWithQuestions(std::size_t rows, unsigned seed) {
  return Concat({BytesOf("receipt"), {0x0A, 0x10, 0x04, 0x01, 0x1D, 0x49, 0x43, 0x1D, 0x61, 0x0F},
                 {0x1D, 0x76, 0x30, 0x00, 0xE8, 0x03, static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(rows >> 8)},
                 RandomBytes(1000 * rows, seed), {0x1D, 0x72, 0x01, 0x10, 0x04, 0x04, 0x1B, 0x70, 0x00, 0x80, 0x80}});
}

TEST(SpoolerAnswersTest, JobsThatAskArriveWholeAndAHeldJobCompletesAndPrintsWhenReady) {
  TALVEN_SKIP_WITHOUT_CUPSD();
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start({"--state", "paper-out", "--restart-time", "1s"})) << printer.Out();
  TPrivateCupsd cupsd;
  cupsd.Start();
  cupsd.AddRawQueue("answering", printer.NetworkPort());
  TCupsSpooler spooler;

  // Held: it fits in the buffers on the way, so the spooler completes it; the printer
  // prints it once its paper is back.
  const Bytes held = JobWithQuestions(20, 1);
  EXPECT_TRUE(RunBufferJob(spooler, "answering", "held", held).Delivered());
  ASSERT_TRUE(cupsd.WaitUntilJobsDone("answering", 1, kEventually)) << cupsd.ErrorLog();
  EXPECT_EQ(cupsd.JobStates("answering"), std::vector<TJobState>{TJobState::Completed});
  ASSERT_TRUE(printer.WaitForOut("[network #1] holding print data")) << printer.Out();
  ASSERT_TRUE(printer.Say("state ready", "vprinter: state ready"));
  EXPECT_TRUE(printer.WaitForOut("[network #1] end of job, " + std::to_string(held.size()) + " bytes\n"))
      << printer.Out();

  // A firmware download restarts the printer, which drops the connection once it has read
  // the file: the spooler's job completes all the same. The next job waits until the
  // printer is up again (the spooler's socket backend would find its port refused).
  const Bytes file = test_files::MakeFirmwareWithVersion(3000, "3.1.4-test");
  const Bytes download = Concat({{0x1F, 0x75, 0x00, 0x00, 0x0B, 0xB8}, file});
  EXPECT_TRUE(RunBufferJob(spooler, "answering", "firmware", download).Delivered());
  EXPECT_TRUE(printer.WaitForOut("[network #2] end of job, " + std::to_string(download.size()) + " bytes\n"))
      << printer.Out();
  ASSERT_TRUE(cupsd.WaitUntilJobsDone("answering", 2, kEventually)) << cupsd.ErrorLog();
  ASSERT_TRUE(printer.WaitForOut("vprinter: up again, firmware 3.1.4-test\n")) << printer.Out();
  const Bytes after = JobWithQuestions(10, 4);
  EXPECT_TRUE(RunBufferJob(spooler, "answering", "after", after).Delivered());
  EXPECT_TRUE(printer.WaitForOut("[network #3] end of job, " + std::to_string(after.size()) + " bytes\n"))
      << printer.Out();
  ASSERT_TRUE(cupsd.WaitUntilJobsDone("answering", 3, kEventually)) << cupsd.ErrorLog();
  EXPECT_EQ(cupsd.JobStates("answering"),
            (std::vector<TJobState>{TJobState::Completed, TJobState::Completed, TJobState::Completed}));

  const std::string out = printer.Out();
  EXPECT_EQ(CountOf(out, "] printer ID 67 (model) \xE2\x86\x92 \"TV-80\"\n"), 2u) << out;
  EXPECT_EQ(CountOf(out, "] drawer kick: pin 2, on 256 ms, off 256 ms\n"), 2u) << out;
  EXPECT_EQ(CountOf(out, "vprinter: up again"), 1u) << out;
}

}  // namespace
}  // namespace talven::test
