#include "transport/spooler/RawJob.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RecordingSpooler.h"
#include "tests/support/TestBytes.h"

namespace talven {
namespace {

using test::StreamOf;
using test::TRecordingSpooler;
using Calls = std::vector<std::string>;

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class RawJobTest : public ::testing::Test {
 protected:
  RawJobTest() { spooler.Queues = {"POS80"}; }
  TRecordingSpooler spooler;
};

TEST_F(RawJobTest, BufferIsOneWriteInOneJobUnderTheJobName) {
  const auto bytes = Pattern(3000);
  const std::int32_t written = SendBufferToPrint(spooler, "POS80", "Reset_Printer", bytes.data(),
                                                 static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(written, 3000);
  EXPECT_EQ(spooler.Calls, (Calls{"Open(POS80)", "StartDoc(Reset_Printer)", "StartPage",
                                  "Write(3000)", "EndPage", "EndDoc", "Close"}));
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Queue, "POS80");
  EXPECT_EQ(spooler.Jobs[0].Bytes, bytes);
  EXPECT_TRUE(spooler.Jobs[0].DocEnded);
  EXPECT_TRUE(spooler.Jobs[0].Closed);
}

TEST_F(RawJobTest, BufferReturnsTheCountTheSpoolerReportsAndStillEndsTheJob) {
  // The write's result is not examined: a short or failed write still ends the job.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed write" : "short write");
    TRecordingSpooler s;
    s.Queues = {"POS80"};
    s.ShortWriteAt = 0;
    s.ShortWriteTake = 10;
    s.ShortWriteFails = fails;
    const auto bytes = Pattern(100);
    EXPECT_EQ(SendBufferToPrint(s, "POS80", "BAP", bytes.data(), 100), 10);
    EXPECT_EQ(s.Calls, (Calls{"Open(POS80)", "StartDoc(BAP)", "StartPage", "Write(100)",
                              "EndPage", "EndDoc", "Close"}));
  }
}

TEST_F(RawJobTest, InvalidBufferArgumentsSendNothing) {
  const auto bytes = Pattern(4);
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", bytes.data(), -1), 0);
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", nullptr, 4), 0);
  EXPECT_TRUE(spooler.Calls.empty());
}

TEST_F(RawJobTest, NoSelectionSendsNothing) {
  const auto bytes = Pattern(4);
  EXPECT_EQ(SendBufferToPrint(spooler, std::nullopt, "BAP", bytes.data(), 4), 0);
  TMemoryStream stream = StreamOf(bytes);
  EXPECT_FALSE(SendStreamToPrint(spooler, std::nullopt, "BAP", stream));
  EXPECT_TRUE(spooler.Calls.empty());
  EXPECT_EQ(stream.Position(), 0u);
}

// Which calls follow a failing step, for both senders.
struct TStartFailure {
  const char* name;
  std::string queue;
  bool failStartDoc;
  bool failStartPage;
  Calls expected;
};

TEST_F(RawJobTest, AFailingStartUndoesTheStepsBeforeItAndSendsNothing) {
  const std::vector<TStartFailure> cases = {
      {"unknown queue", "Nope", false, false, {"Open(Nope)"}},
      {"empty queue name", "", false, false, {"Open()"}},
      {"start doc fails", "POS80", true, false, {"Open(POS80)", "StartDoc(J)", "Close"}},
      {"start page fails",
       "POS80",
       false,
       true,
       {"Open(POS80)", "StartDoc(J)", "StartPage", "EndDoc", "Close"}},
  };
  for (const TStartFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Pattern(2048);
    {
      TRecordingSpooler s;
      s.Queues = {"POS80"};
      s.FailStartDoc = c.failStartDoc;
      s.FailStartPage = c.failStartPage;
      EXPECT_EQ(SendBufferToPrint(s, c.queue, "J", bytes.data(), 2048), 0);
      EXPECT_EQ(s.Calls, c.expected);
    }
    {
      TRecordingSpooler s;
      s.Queues = {"POS80"};
      s.FailStartDoc = c.failStartDoc;
      s.FailStartPage = c.failStartPage;
      TMemoryStream stream = StreamOf(bytes);
      EXPECT_FALSE(SendStreamToPrint(s, c.queue, "J", stream));
      EXPECT_EQ(s.Calls, c.expected);
      EXPECT_EQ(stream.Position(), 0u) << "nothing may be read from the stream";
    }
  }
}

struct TChunking {
  std::size_t size;
  std::vector<std::size_t> writes;
};

TEST_F(RawJobTest, StreamIsSentIn1024ByteChunksToItsEnd) {
  const std::vector<TChunking> cases = {
      {0, {}},  // an empty stream is an empty job, and a success
      {1, {1}},
      {1023, {1023}},
      {1024, {1024}},  // ends with a read of 0
      {1025, {1024, 1}},
      {3072, {1024, 1024, 1024}},
      {4500, {1024, 1024, 1024, 1024, 404}},
  };
  for (const TChunking& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    TRecordingSpooler s;
    s.Queues = {"POS80"};
    const auto bytes = Pattern(c.size);
    TMemoryStream stream = StreamOf(bytes);
    EXPECT_TRUE(SendStreamToPrint(s, "POS80", "更新程序", stream));
    ASSERT_EQ(s.Jobs.size(), 1u);
    EXPECT_EQ(s.Jobs[0].Name, "更新程序");
    EXPECT_EQ(s.Jobs[0].Writes, c.writes);
    EXPECT_EQ(s.Jobs[0].Bytes, bytes);
    EXPECT_TRUE(s.Jobs[0].DocEnded);
    EXPECT_TRUE(s.Jobs[0].Closed);
    EXPECT_EQ(s.Calls.back(), "Close");
    EXPECT_EQ(s.Calls[s.Calls.size() - 2], "EndDoc");
    EXPECT_EQ(stream.Position(), c.size);
  }
}

TEST_F(RawJobTest, StreamIsSentFromItsCurrentPosition) {
  const auto bytes = Pattern(2000);
  TMemoryStream stream = StreamOf(bytes);
  stream.SetPosition(1500);
  EXPECT_TRUE(SendStreamToPrint(spooler, "POS80", "PNPA", stream));
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Bytes, std::vector<std::uint8_t>(bytes.begin() + 1500, bytes.end()));

  // At its end already: an empty job.
  EXPECT_TRUE(SendStreamToPrint(spooler, "POS80", "PNPA", stream));
  ASSERT_EQ(spooler.Jobs.size(), 2u);
  EXPECT_TRUE(spooler.Jobs[1].Bytes.empty());
  EXPECT_TRUE(spooler.Jobs[1].DocEnded);
}

TEST_F(RawJobTest, AShortWriteEndsTheJobThereAndKeepsWhatWasWritten) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "write also reports failure" : "write reports a short count");
    TRecordingSpooler s;
    s.Queues = {"POS80"};
    s.ShortWriteAt = 1;  // the second chunk
    s.ShortWriteTake = 100;
    s.ShortWriteFails = fails;
    const auto bytes = Pattern(5000);
    TMemoryStream stream = StreamOf(bytes);
    EXPECT_FALSE(SendStreamToPrint(s, "POS80", "更新程序", stream));
    EXPECT_EQ(s.Calls, (Calls{"Open(POS80)", "StartDoc(更新程序)", "StartPage", "Write(1024)",
                              "Write(1024)", "EndPage", "EndDoc", "Close"}));
    ASSERT_EQ(s.Jobs.size(), 1u);
    EXPECT_EQ(s.Jobs[0].Bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1124));
    EXPECT_TRUE(s.Jobs[0].DocEnded);
    EXPECT_EQ(stream.Position(), 2048u) << "nothing is read after the short write";
  }
}

TEST_F(RawJobTest, AWriteThatFailsButReportsTheFullCountStillFailsTheStream) {
  // Taking a failed call as a success would report a lost chunk as a whole stream.
  spooler.ShortWriteAt = 0;
  spooler.ShortWriteTake = 1024;
  spooler.ShortWriteFails = true;
  const auto bytes = Pattern(3000);
  TMemoryStream stream = StreamOf(bytes);
  EXPECT_FALSE(SendStreamToPrint(spooler, "POS80", "BAP", stream));
  EXPECT_EQ(spooler.Jobs[0].Writes, (std::vector<std::size_t>{1024}));
}

TEST_F(RawJobTest, AStreamWhoseDocumentCannotBeEndedIsNotReportedAsSent) {
  // A spooler may keep the last bytes until the document ends, so that failure loses them.
  spooler.FailEndDoc = true;
  const auto bytes = Pattern(2500);
  TMemoryStream stream = StreamOf(bytes);
  EXPECT_FALSE(SendStreamToPrint(spooler, "POS80", "更新程序", stream));
  EXPECT_EQ(spooler.Calls.back(), "Close");
  EXPECT_EQ(spooler.Jobs[0].Bytes, bytes);

  // The buffer sender reports what the write took, as before.
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", bytes.data(), 2500), 2500);
}

}  // namespace
}  // namespace talven
