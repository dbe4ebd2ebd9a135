// The station log's file on disk: appending a batch of whole lines beside other programs
// that append to the same file (the window and talven-cli, several talven-cli runs), and
// rotating the file before it grows past its limit. One source file per platform does
// the appending; naming and counting are shared.
//
// A batch is appended with one write, under an advisory lock on the file that every
// program of this system takes for the same steps (look at the last byte, rotate,
// append). The lock is tried for a bounded time only: a file on a network folder whose
// server does not answer must not stop the log, so the batch then goes out without it
// (still appended whole, but neither rotated nor mended after a cut-short write).
//
// Thread contract: AppendLines keeps no state between calls and may be called from any
// thread; it opens and closes the file on every call. It may block as long as the disk
// or network folder does; the station log calls it on its own thread. The rest are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace talven {

// A step of appending, for tests that must make it fail, block or be seen; a disk that
// stops answering or a power cut cannot be produced here.
enum class TLogStep : std::uint8_t {
  Write,      // before the batch is written (before the file is opened)
  Sync,       // before a batch that holds a final line is flushed to the disk
  OpenRetry,  // Windows: before opening again a file another program held unshared
};
using TLogStepHook = std::function<void(TLogStep step)>;

struct TAppendResult {
  // Whole lines of the batch, from its start, that are in the file: all of them on
  // success; fewer after a cut-short write (disk full, quota, I/O error).
  std::size_t LinesWritten = 0;
  // Why the batch is not (all) in the file, or why a written batch could not be flushed
  // to the disk: the file and the system's text. "" on success.
  std::string Error;
};

// Appends `lines` (whole lines, each ending in '\n') to `file`, making its folder when
// missing. A file that does not end in a newline (a write cut short earlier, by a
// program that was not holding the lock) gets one in the same write, so no record is
// joined to another. Before the append would take a non-empty file past `rotateAt`
// bytes, the file is renamed to RotatedLogFile(...) and a new one begins. With `sync`
// the batch is flushed to the disk before this returns. Throws only what `hook` throws
// (and std::bad_alloc).
TAppendResult AppendLines(const std::filesystem::path& file, std::string_view lines, bool sync,
                          std::uint64_t rotateAt, const TLogStepHook& hook);

// The name a full log takes beside it: "station-20261213-013001Z.jsonl" for the UTC
// time `time`; when that is taken, "…Z_002.jsonl", "…Z_003.jsonl" (`sequence` 2, 3...).
// UTC, so that the names sort in the order the files were rotated, also across a change
// to or from summer time.
std::filesystem::path RotatedLogFile(const std::filesystem::path& file, std::chrono::system_clock::time_point time,
                                     unsigned sequence);
// How many a second may take; past that the file is not rotated (it grows instead).
inline constexpr unsigned kMaxRotationsPerSecond = 999;

// Of a batch whose first `written` bytes reached the file: how many whole lines they
// hold and the bytes those take. `ledByNewline`: the written text began with the one
// '\n' that ended a fragment already in the file (it counts in Bytes, not in Lines).
struct TWholeLines {
  std::size_t Lines = 0;
  std::size_t Bytes = 0;
};
TWholeLines WholeLinesIn(std::string_view text, std::size_t written, bool ledByNewline);

// This process's id, for the run's name.
std::uint32_t CurrentProcessId();

}  // namespace talven
