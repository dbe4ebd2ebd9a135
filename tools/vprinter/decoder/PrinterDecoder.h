// The virtual printer's decoder: turns the bytes of one job into one readable line per
// command. Streaming: a job may arrive in reads of any size, and a command split
// across reads decodes exactly as if it had arrived whole. One decoder serves one job
// at a time and belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/MemoryStream.h"

namespace talven {

struct TDecodedLine {
  std::size_t Offset = 0;  // of the command's first byte in the job
  // "feed", "drawer", "cut", "buzzer", "firmware", "parameters", "restart", "text",
  // "init", "style", "image", "command" (any other command of the printer's set, by its
  // bytes), "unknown" or "truncated" (cut off at the end of a job);
  // the questions a printer answers: "status" (DLE EOT n, GS r n), "identity" (GS I n)
  // and "auto-status" (GS a n)
  std::string Kind;
  std::string Text;  // valid UTF-8
  // The command's bytes when it is short; empty for text, images and firmware payloads.
  std::vector<std::uint8_t> Raw;

  bool operator==(const TDecodedLine&) const = default;
};

// Byte sequences that are prefixes of longer ones are resolved like this:
// - GS V followed by a byte that is no cut mode is a cut without a mode, and decoding
//   resumes at that byte: the counted cutter test sends GS V back to back, so 1D 56
//   repeated k times gives k cuts, the last one at the end of the job included.
// - 1F 72 followed by 00 or 01 is the reprint switch; followed by anything else, or at
//   the end of the job, it is the restart, and decoding resumes at the next byte.
// - A firmware frame's payload (its size given in the frame) gives no lines of its
//   own; it is kept and checked as a firmware file once it is complete.
// - DLE EOT n (10 04 n, n = 1 to 4) is the real-time status question wherever a command
//   may start, also right after a prefix byte or inside a run of unknown bytes; any other
//   10 stays an unknown byte. Inside a command's parameters or a payload it is data.
// - Every other command of the printer's set (tools/vprinter/commands) is one "command"
//   line of its bytes, taken by the set's length; its data is passed over as it comes.
//   ESC, FS or GS followed by a byte that starts no command is an unknown command of
//   those two bytes.
class TPrinterDecoder {
 public:
  // Receives each complete firmware file that passes the checks, with its frame's
  // offset, just before the file's line is reported. The bytes are valid only during the
  // call. Kept across Finish.
  using TFirmwareHandler =
      std::function<void(std::size_t frameOffset, const std::uint8_t* file, std::size_t size)>;
  void OnValidFirmware(TFirmwareHandler handler) { firmwareHandler_ = std::move(handler); }

  // Lines of every command completed by these bytes. Bytes that may belong to a
  // command not yet complete are kept for the next call.
  std::vector<TDecodedLine> Feed(const std::uint8_t* data, std::size_t n);

  // End of the job: decodes what is left, reports a command cut off as "truncated"
  // and a short firmware payload as such, and makes the decoder ready for a new job.
  std::vector<TDecodedLine> Finish();

 private:
  enum class TPayload { None, Firmware, Raster, Command, NvImages };

  std::size_t Decode(const std::uint8_t* p, std::size_t n, bool final,
                     std::vector<TDecodedLine>& out);
  std::size_t DecodeCommand(const std::uint8_t* p, std::size_t n, bool final,
                            std::vector<TDecodedLine>& out);
  std::size_t TakePayload(const std::uint8_t* p, std::size_t n, std::vector<TDecodedLine>& out);
  std::size_t TakeNvImages(const std::uint8_t* p, std::size_t n, std::vector<TDecodedLine>& out);
  void EndPayload(std::vector<TDecodedLine>& out);

  TByteBuffer leftover_;   // bytes of a command not yet complete
  std::size_t offset_ = 0;  // job offset of the next byte to decode
  TPayload payload_ = TPayload::None;
  std::size_t payloadCommandOffset_ = 0;
  std::uint64_t payloadExpected_ = 0;
  std::uint64_t payloadArrived_ = 0;
  std::uint64_t payloadTotal_ = 0;  // a command's whole length, its first bytes included
  std::string payloadLabel_;  // the raster image's or the command's description
  // FS q: images still to come, the data left of the current one, its header so far.
  unsigned imagesLeft_ = 0;
  std::uint64_t imageDataLeft_ = 0;
  TByteBuffer imageHeader_;
  TByteBuffer payloadRaw_;    // the command before its payload
  TByteBuffer firmware_;
  TFirmwareHandler firmwareHandler_;
};

// One JSON object on one line: job (when given), offset, kind, text and, for short
// commands, the raw bytes as hex.
std::string ToJson(const TDecodedLine& line, std::optional<std::size_t> job = std::nullopt);

// "1B 70 00": bytes as upper-case hex pairs separated by spaces.
std::string HexBytes(const std::uint8_t* data, std::size_t n);

}  // namespace talven
