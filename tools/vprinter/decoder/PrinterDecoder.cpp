#include "tools/vprinter/decoder/PrinterDecoder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "firmware/FirmwareImage.h"
#include "tools/vprinter/commands/CommandTable.h"
#include "tools/vprinter/decoder/CommandText.h"

namespace talven {

namespace {

using namespace decoder;

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t US = 0x1F;

// Long runs are cut into lines of bounded size so that leftover bytes stay bounded;
// the cut depends only on the run, never on how the job was split into reads.
constexpr std::size_t kMaxTextRun = 1024;
constexpr std::size_t kMaxUnknownRun = 16;
constexpr std::size_t kMaxRaw = 16;

bool StartsCommand(std::uint8_t b) { return b == LF || b == CR || b == ESC || b == FS || b == GS || b == US; }

// Whether DLE EOT n (n = 1 to 4) starts at `p`; nullopt when more bytes are needed to
// tell (never when `final`).
std::optional<bool> RealTimeStatusAt(const std::uint8_t* p, std::size_t n, bool final) {
  if (n == 0 || p[0] != DLE) return false;
  if (n >= 2 && p[1] != EOT) return false;
  if (n < 3) return final ? std::optional<bool>(false) : std::nullopt;
  return p[2] >= 1 && p[2] <= 4;
}

TDecodedLine Line(std::size_t offset, const char* kind, std::string text,
                  const std::uint8_t* raw = nullptr, std::size_t rawLength = 0) {
  TDecodedLine line;
  line.Offset = offset;
  line.Kind = kind;
  line.Text = std::move(text);
  if (raw != nullptr && rawLength <= kMaxRaw) line.Raw.assign(raw, raw + rawLength);
  return line;
}

// A command's bytes as the log shows them: the first kMaxRaw in hex, and its length when
// there are more.
std::string ShownBytes(const std::uint8_t* p, std::size_t n, std::uint64_t length) {
  std::string text = HexBytes(p, std::min(n, kMaxRaw));
  if (length > kMaxRaw) text += " \xE2\x80\xA6 (" + std::to_string(length) + " bytes)";
  return text;
}

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::string HexBytes(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

std::vector<TDecodedLine> TPrinterDecoder::Feed(const std::uint8_t* data, std::size_t n) {
  std::vector<TDecodedLine> out;
  if (n == 0) return out;
  if (leftover_.empty()) {
    const std::size_t used = Decode(data, n, false, out);
    leftover_.assign(data + used, data + n);
  } else {
    leftover_.insert(leftover_.end(), data, data + n);
    const std::size_t used = Decode(leftover_.data(), leftover_.size(), false, out);
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  return out;
}

std::vector<TDecodedLine> TPrinterDecoder::Finish() {
  std::vector<TDecodedLine> out;
  Decode(leftover_.data(), leftover_.size(), true, out);
  if (payload_ != TPayload::None) EndPayload(out);
  TFirmwareHandler handler = std::move(firmwareHandler_);
  *this = TPrinterDecoder();
  firmwareHandler_ = std::move(handler);
  return out;
}

std::size_t TPrinterDecoder::Decode(const std::uint8_t* p, std::size_t n, bool final,
                                    std::vector<TDecodedLine>& out) {
  std::size_t pos = 0;
  while (pos < n) {
    if (payload_ != TPayload::None) {
      pos += TakePayload(p + pos, n - pos, out);
      continue;
    }
    const std::size_t used = DecodeCommand(p + pos, n - pos, final, out);
    if (used == 0) break;
    pos += used;
    offset_ += used;
  }
  return pos;
}

std::size_t TPrinterDecoder::TakePayload(const std::uint8_t* p, std::size_t n,
                                         std::vector<TDecodedLine>& out) {
  if (payload_ == TPayload::NvImages) return TakeNvImages(p, n, out);
  const auto take =
      static_cast<std::size_t>(std::min<std::uint64_t>(payloadExpected_ - payloadArrived_, n));
  if (payload_ == TPayload::Firmware) firmware_.insert(firmware_.end(), p, p + take);
  payloadArrived_ += take;
  offset_ += take;
  if (payloadArrived_ == payloadExpected_) EndPayload(out);
  return take;
}

// FS q's images, each a four-byte header (width and height in bytes) and its columns.
std::size_t TPrinterDecoder::TakeNvImages(const std::uint8_t* p, std::size_t n, std::vector<TDecodedLine>& out) {
  std::size_t used = 0;
  while (used < n && (imagesLeft_ > 0 || imageDataLeft_ > 0)) {
    if (imageDataLeft_ > 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(imageDataLeft_, n - used));
      imageDataLeft_ -= take;
      used += take;
      continue;
    }
    imageHeader_.push_back(p[used++]);
    if (imageHeader_.size() == 4) {
      imageDataLeft_ = std::uint64_t{Word(imageHeader_.data())} * Word(imageHeader_.data() + 2) * 8;
      payloadTotal_ += 4 + imageDataLeft_;
      imageHeader_.clear();
      --imagesLeft_;
    }
  }
  payloadArrived_ += used;
  offset_ += used;
  if (imagesLeft_ == 0 && imageDataLeft_ == 0) EndPayload(out);
  return used;
}

void TPrinterDecoder::EndPayload(std::vector<TDecodedLine>& out) {
  if (payload_ == TPayload::Command || payload_ == TPayload::NvImages) {
    const bool nvImages = payload_ == TPayload::NvImages;
    const bool whole = nvImages ? imagesLeft_ == 0 && imageDataLeft_ == 0 && imageHeader_.empty()
                                : payloadArrived_ == payloadExpected_;
    // What came of the command: its first bytes and the data after them.
    const std::uint64_t came = nvImages ? 3 + payloadArrived_ : payloadTotal_ - payloadExpected_ + payloadArrived_;
    out.push_back(whole ? Line(payloadCommandOffset_, "command",
                               payloadLabel_ + ": " + ShownBytes(payloadRaw_.data(), payloadRaw_.size(), payloadTotal_))
                        : Line(payloadCommandOffset_, "truncated",
                               "truncated " + payloadLabel_ + " (" + std::to_string(came) + " of " +
                                   (nvImages ? std::string("more") : std::to_string(payloadTotal_)) +
                                   " bytes): " + HexBytes(payloadRaw_.data(), payloadRaw_.size())));
    payload_ = TPayload::None;
    payloadExpected_ = 0;
    payloadArrived_ = 0;
    payloadTotal_ = 0;
    imagesLeft_ = 0;
    imageDataLeft_ = 0;
    imageHeader_.clear();
    payloadLabel_.clear();
    return;
  }
  const bool whole = payloadArrived_ == payloadExpected_;
  if (payload_ == TPayload::Firmware) {
    std::string text = "firmware download: " + std::to_string(payloadExpected_) + " bytes";
    if (!whole) {
      text += " announced, " + std::to_string(payloadArrived_) + " arrived (short by " +
              std::to_string(payloadExpected_ - payloadArrived_) + ")";
    }
    const TFirmwareCheck check = CheckFirmware(firmware_.data(), firmware_.size());
    text += check == TFirmwareCheck::Valid ? std::string(", valid")
                                           : std::string(", invalid (") + Describe(check) + ")";
    if (whole && check == TFirmwareCheck::Valid && firmwareHandler_) {
      firmwareHandler_(payloadCommandOffset_, firmware_.data(), firmware_.size());
    }
    out.push_back(Line(payloadCommandOffset_, "firmware", std::move(text), payloadRaw_.data(),
                       payloadRaw_.size()));
  } else if (whole) {
    out.push_back(Line(payloadCommandOffset_, "image",
                       payloadLabel_ + ", " + std::to_string(payloadExpected_) + " data bytes",
                       payloadRaw_.data(), payloadRaw_.size()));
  } else {
    out.push_back(Line(payloadCommandOffset_, "truncated",
                       "truncated " + payloadLabel_ + ": " + std::to_string(payloadArrived_) +
                           " of " + std::to_string(payloadExpected_) + " data bytes",
                       payloadRaw_.data(), payloadRaw_.size()));
  }
  payload_ = TPayload::None;
  payloadExpected_ = 0;
  payloadArrived_ = 0;
  payloadLabel_.clear();
  TByteBuffer().swap(firmware_);
}

// Decodes the command at `p` and returns its length, or 0 when more bytes are needed
// to tell (never when `final`: then an incomplete command is reported as truncated).
std::size_t TPrinterDecoder::DecodeCommand(const std::uint8_t* p, std::size_t n, bool final,
                                           std::vector<TDecodedLine>& out) {
  const std::size_t at = offset_;
  auto emit = [&](const char* kind, std::string text, std::size_t length) {
    out.push_back(Line(at, kind, std::move(text), p, length));
    return length;
  };
  // A fixed-length command: true when whole; otherwise `result` is 0 (wait) or, at the
  // end of the job, everything left, reported as cut off.
  std::size_t result = 0;
  auto whole = [&](std::size_t length, const char* name) {
    if (n >= length) return true;
    result = final ? emit("truncated",
                          "truncated " + std::string(name) + " (" + std::to_string(n) + " of " +
                              std::to_string(length) + " bytes): " + HexBytes(p, n),
                          n)
                   : 0;
    return false;
  };
  // A command this decoder has no words of its own for: framed by the command table, so
  // that its parameters and data never show as text; one that starts no command of the
  // set is an unknown command of two bytes (one when a real-time question follows).
  auto tableCommand = [&]() -> std::size_t {
    if (p[0] == FS && n >= 2 && p[1] == 'q' && n >= 3) {
      // Images one after another, each sized by its own header: taken as they come.
      payload_ = TPayload::NvImages;
      payloadCommandOffset_ = at;
      payloadLabel_ = commands::CommandBytesName(p, n) + " (" + commands::CommandName(p, n) + ")";
      payloadRaw_.assign(p, p + 3);
      payloadExpected_ = 0;
      payloadArrived_ = 0;
      payloadTotal_ = 3;
      imagesLeft_ = p[2];
      imageDataLeft_ = 0;
      imageHeader_.clear();
      if (imagesLeft_ == 0) EndPayload(out);
      return 3;
    }
    const std::optional<commands::TCommandLength> length = commands::CommandLength(p, n, final);
    if (!length) {
      if (!final) return 0;
      const std::string name = commands::CommandName(p, n);
      const std::string label = commands::CommandBytesName(p, n) + (name.empty() ? "" : " (" + name + ")");
      return emit("truncated", "truncated " + label + " (" + std::to_string(n) + " bytes): " +
                                   HexBytes(p, std::min(n, kMaxRaw)), n);
    }
    if (!length->Known) {
      const std::size_t take = std::min(length->Length, n);
      return emit("unknown", "unknown: " + HexBytes(p, take), take);
    }
    const std::string label = commands::CommandBytesName(p, n) + " (" + commands::CommandName(p, n) + ")";
    if (length->Length <= n) return emit("command", label + ": " + ShownBytes(p, length->Length, length->Length), length->Length);
    if (final) {
      return emit("truncated",
                  "truncated " + label + " (" + std::to_string(n) + " of " + std::to_string(length->Length) +
                      " bytes): " + HexBytes(p, std::min(n, kMaxRaw)),
                  n);
    }
    // The rest is data: passed over as it comes, so a long command holds no memory. Its
    // first bytes, which its line shows, are waited for: the line must not depend on how
    // the job was split into reads.
    if (n < std::min<std::size_t>(length->Length, kMaxRaw)) return 0;
    payload_ = TPayload::Command;
    payloadCommandOffset_ = at;
    payloadLabel_ = label;
    payloadRaw_.assign(p, p + std::min(n, kMaxRaw));
    payloadTotal_ = length->Length;
    payloadExpected_ = length->Length - n;
    payloadArrived_ = 0;
    return n;
  };

  switch (p[0]) {
    case DLE: {
      const std::optional<bool> realTime = RealTimeStatusAt(p, n, final);
      if (!realTime) return 0;
      if (*realTime) return emit("status", RealTimeQuestionText(p[2]), 3);
      break;  // an unknown byte, below
    }
    case LF:
      return emit("feed", "line feed (LF)", 1);
    case CR:
      if (n < 2) return final ? emit("feed", "carriage return (CR)", 1) : 0;
      if (p[1] == LF) return emit("feed", "line feed (CR LF)", 2);
      return emit("feed", "carriage return (CR)", 1);
    case ESC:
      if (!whole(2, "ESC")) return result;
      switch (p[1]) {
        case '@':
          return emit("init", "initialize", 2);
        case 'i':
          return emit("cut", "full cut", 2);
        case 'E':
          if (!whole(3, "ESC E")) return result;
          return emit("style", (p[2] & 1) ? "bold on" : "bold off", 3);
        case '!':
          if (!whole(3, "ESC !")) return result;
          return emit("style", PrintModeText(p[2]), 3);
        case 'a':
          if (!whole(3, "ESC a")) return result;
          return emit("style", AlignText(p[2]), 3);
        case 'd':
          if (!whole(3, "ESC d")) return result;
          return emit("feed", "feed " + std::to_string(p[2]) + " lines", 3);
        case 'B':
          if (!whole(4, "ESC B")) return result;
          return emit("buzzer",
                      "buzzer: count " + std::to_string(p[2]) + ", time " + std::to_string(p[3]),
                      4);
        case 'p':
          if (!whole(5, "ESC p")) return result;
          return emit("drawer", DrawerKickText(p[2], p[3], p[4]), 5);
        default:
          return tableCommand();
      }
    case GS:
      if (!whole(2, "GS")) return result;
      switch (p[1]) {
        case 'V': {
          if (n < 3) return final ? emit("cut", "cut (no mode)", 2) : 0;
          const std::uint8_t mode = p[2];
          if (mode == 0 || mode == '0') return emit("cut", "full cut", 3);
          if (mode == 1 || mode == '1') return emit("cut", "partial cut", 3);
          if (mode == 'A' || mode == 'B' || mode == 'g' || mode == 'h') {
            if (!whole(4, "GS V")) return result;
            return emit("cut",
                        "feed " + std::to_string(p[3]) + " and " +
                            (mode == 'A' || mode == 'g' ? "full cut" : "partial cut"),
                        4);
          }
          if (mode == 'a' || mode == 'b') {
            if (!whole(4, "GS V")) return result;
            return emit("cut", std::string(mode == 'a' ? "full cut" : "partial cut") + " after " +
                                   std::to_string(p[3]) + " more dots", 4);
          }
          return emit("cut", "cut (no mode)", 2);
        }
        case '!':
          if (!whole(3, "GS !")) return result;
          return emit("style", CharacterSizeText(p[2]), 3);
        case 'I':
          if (!whole(3, "GS I")) return result;
          return emit("identity", PrinterIdQuestionText(p[2]), 3);
        case 'r':
          if (!whole(3, "GS r")) return result;
          return emit("status", TransmitStatusQuestionText(p[2]), 3);
        case 'a':
          if (!whole(3, "GS a")) return result;
          return emit("auto-status", AutomaticStatusBackText(p[2]), 3);
        case 'v': {
          if (!whole(3, "GS v")) return result;
          if (p[2] != '0') return tableCommand();
          if (!whole(8, "GS v 0")) return result;
          const unsigned widthBytes = p[4] + 256u * p[5];
          const unsigned height = p[6] + 256u * p[7];
          std::string label = "raster image: " + std::to_string(widthBytes * 8) + " x " +
                              std::to_string(height) + " dots, mode " + std::to_string(p[3]);
          const std::uint64_t dataBytes = std::uint64_t{widthBytes} * height;
          if (dataBytes == 0) return emit("image", label + ", 0 data bytes", 8);
          payload_ = TPayload::Raster;
          payloadCommandOffset_ = at;
          payloadExpected_ = dataBytes;
          payloadLabel_ = std::move(label);
          payloadRaw_.assign(p, p + 8);
          return 8;
        }
        default:
          return tableCommand();
      }
    case FS:
      if (!whole(2, "FS")) return result;
      return tableCommand();
    case US:
      if (!whole(2, "US")) return result;
      switch (p[1]) {
        case 'u': {
          if (!whole(6, "firmware header")) return result;
          payload_ = TPayload::Firmware;
          payloadCommandOffset_ = at;
          payloadExpected_ = BigEndian32(p + 2);
          payloadRaw_.assign(p, p + 6);
          // The payload is kept as it arrives, never reserved from the announced size:
          // a damaged header must not make the decoder allocate gigabytes.
          if (payloadExpected_ == 0) EndPayload(out);
          return 6;
        }
        case 's':
          if (!whole(11, "parameter block")) return result;
          return emit("parameters", ParameterBlockText(p + 2), 11);
        case 'r':
          if (n < 3) return final ? emit("restart", "restart", 2) : 0;
          if (p[2] == 0 || p[2] == 1) {
            return emit("parameters", OnOffSwitchText("reprint after paper out", p[2]), 3);
          }
          return emit("restart", "restart", 2);
        case 't':
          if (!whole(3, "beep switch")) return result;
          return emit("parameters", OnOffSwitchText("beep after printing", p[2]), 3);
        default:
          return tableCommand();
      }
    default:
      break;
  }

  // A run of text up to the next byte that is no text.
  std::size_t i = 0;
  while (i < n && i < kMaxTextRun) {
    const auto length = PrintableCharacter(p + i, n - i, final);
    if (!length) return 0;
    if (*length == 0) break;
    i += *length;
  }
  if (i > 0) {
    if (i == n && i < kMaxTextRun && !final) return 0;  // the run may go on
    out.push_back(Line(at, "text", "text: " + QuotedText(p, i)));
    return i;
  }

  // A run of bytes that neither start a command nor are text.
  while (i < n && i < kMaxUnknownRun && !StartsCommand(p[i])) {
    if (i > 0) {
      const std::optional<bool> realTime = RealTimeStatusAt(p + i, n - i, final);
      if (!realTime) return 0;
      if (*realTime) break;
    }
    const auto length = PrintableCharacter(p + i, n - i, final);
    if (!length) return 0;
    if (*length > 0) break;
    ++i;
  }
  if (i == n && i < kMaxUnknownRun && !final) return 0;  // the run may go on
  return emit("unknown", "unknown: " + HexBytes(p, i), i);
}

}  // namespace talven
