#include "tools/vprinter/commands/CommandTable.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace talven::commands {

namespace {

// How a command's length follows from its bytes.
enum class TRule : std::uint8_t {
  Fixed,        // A bytes
  Word,         // B plus the little-endian 16-bit field at A (GS ( x pL pH ...)
  DWord,        // B plus the little-endian 32-bit field at A (GS 8 L p1 p2 p3 p4 ...)
  BigEndian32,  // B plus the big-endian 32-bit field at A (the firmware download frame)
  Raster,       // GS v 0 m xL xH yL yH: 8 plus x bytes times y rows
  BitImage,     // ESC * m nL nH: 5 plus n columns of 1 or 3 bytes
  Downloaded,   // GS * x y: 4 plus x * y * 8 bytes
  NulEnded,     // data from offset A, ended by NUL, at most B bytes of it
  Barcode,      // GS k m: NUL-ended data (m 0 to 6) or a count byte (m from 65)
  UserChars,    // ESC & y c1 c2, then per character its width x and y * x bytes
  NvBitImages,  // FS q n, then per image xL xH yL yH and x * y * 8 bytes
  Cut,          // GS V m [n]
  Counter,      // GS C fn ...
  NvUserMemory, // FS g fn ...
  RealTime,     // DLE EOT n, DLE ENQ n, DLE DC4 fn ...
  ReprintOrRestart,  // US r: the reprint switch with 0 or 1, else the restart alone
};

struct TEntry {
  TKnownCommand Known;
  TRule Rule;
  std::uint16_t A = 0;
  std::uint16_t B = 0;
};

constexpr TEntry Fixed(std::uint8_t prefix, std::uint8_t command, std::uint16_t length, const char* name) {
  return {{prefix, command, name}, TRule::Fixed, length, 0};
}
constexpr TEntry Rule(std::uint8_t prefix, std::uint8_t command, TRule rule, const char* name, std::uint16_t a = 0,
                      std::uint16_t b = 0) {
  return {{prefix, command, name}, rule, a, b};
}

// Sorted by prefix, then command byte.
constexpr std::array kTable = {
    Rule(DLE, 0x04, TRule::RealTime, "real-time status"),
    Rule(DLE, 0x05, TRule::RealTime, "real-time request"),
    Rule(DLE, 0x14, TRule::RealTime, "real-time command"),
    Fixed(ESC, 0x0C, 2, "print the page"),
    Fixed(ESC, ' ', 3, "character right spacing"),
    Fixed(ESC, '!', 3, "print mode"),
    Fixed(ESC, '$', 4, "absolute position"),
    Fixed(ESC, '%', 3, "user-defined characters on or off"),
    Rule(ESC, '&', TRule::UserChars, "define user-defined characters"),
    Rule(ESC, '(', TRule::Word, "extended command", 3, 5),
    Rule(ESC, '*', TRule::BitImage, "bit image"),
    Fixed(ESC, '-', 3, "underline"),
    Fixed(ESC, '2', 2, "default line spacing"),
    Fixed(ESC, '3', 3, "line spacing"),
    Fixed(ESC, '<', 2, "return home"),
    Fixed(ESC, '=', 3, "select peripheral"),
    Fixed(ESC, '?', 3, "cancel user-defined character"),
    Fixed(ESC, '@', 2, "initialize"),
    Fixed(ESC, 'B', 4, "buzzer"),
    Rule(ESC, 'D', TRule::NulEnded, "tab stops", 2, 32),
    Fixed(ESC, 'E', 3, "emphasis"),
    Fixed(ESC, 'G', 3, "double strike"),
    Fixed(ESC, 'J', 3, "print and feed"),
    Fixed(ESC, 'K', 3, "print and feed back"),
    Fixed(ESC, 'L', 2, "page mode"),
    Fixed(ESC, 'M', 3, "character font"),
    Fixed(ESC, 'R', 3, "international character set"),
    Fixed(ESC, 'S', 2, "standard mode"),
    Fixed(ESC, 'T', 3, "page mode direction"),
    Fixed(ESC, 'U', 3, "unidirectional printing"),
    Fixed(ESC, 'V', 3, "90 degree rotation"),
    Fixed(ESC, 'W', 10, "page mode print area"),
    Fixed(ESC, '\\', 4, "relative position"),
    Fixed(ESC, 'a', 3, "justification"),
    Fixed(ESC, 'c', 4, "panel and sensor settings"),
    Fixed(ESC, 'd', 3, "print and feed lines"),
    Fixed(ESC, 'e', 3, "print and feed lines back"),
    Fixed(ESC, 'i', 2, "full cut"),
    Fixed(ESC, 'm', 2, "partial cut"),
    Fixed(ESC, 'p', 5, "drawer kick"),
    Fixed(ESC, 'r', 3, "print colour"),
    Fixed(ESC, 't', 3, "code table"),
    Fixed(ESC, 'u', 3, "transmit peripheral status"),
    Fixed(ESC, 'v', 2, "transmit paper status"),
    Fixed(ESC, '{', 3, "upside-down printing"),
    Fixed(FS, '!', 3, "double-byte print mode"),
    Fixed(FS, '&', 2, "Chinese mode on"),
    Rule(FS, '(', TRule::Word, "extended command", 3, 5),
    Fixed(FS, '-', 3, "double-byte underline"),
    Fixed(FS, '.', 2, "Chinese mode off"),
    Fixed(FS, '2', 76, "define double-byte character"),
    Fixed(FS, '?', 4, "cancel double-byte character"),
    Fixed(FS, 'C', 3, "double-byte code system"),
    Fixed(FS, 'S', 4, "double-byte spacing"),
    Fixed(FS, 'W', 3, "double-byte quadruple size"),
    Rule(FS, 'g', TRule::NvUserMemory, "NV user memory"),
    Fixed(FS, 'p', 4, "print NV bit image"),
    Rule(FS, 'q', TRule::NvBitImages, "define NV bit images"),
    Fixed(GS, '!', 3, "character size"),
    Fixed(GS, '$', 4, "absolute vertical position"),
    Rule(GS, '(', TRule::Word, "extended command", 3, 5),
    Rule(GS, '*', TRule::Downloaded, "define downloaded bit image"),
    Fixed(GS, '/', 3, "print downloaded bit image"),
    Rule(GS, '8', TRule::DWord, "extended command", 3, 7),
    Fixed(GS, ':', 2, "macro definition"),
    Fixed(GS, 'B', 3, "reverse printing"),
    Rule(GS, 'C', TRule::Counter, "counter"),
    Fixed(GS, 'E', 3, "print density"),
    Fixed(GS, 'H', 3, "barcode text position"),
    Fixed(GS, 'I', 3, "printer ID"),
    Fixed(GS, 'L', 4, "left margin"),
    Fixed(GS, 'P', 4, "motion units"),
    Fixed(GS, 'T', 3, "print position to the line's start"),
    Rule(GS, 'V', TRule::Cut, "cut"),
    Fixed(GS, 'W', 4, "print area width"),
    Fixed(GS, 'Z', 3, "2D code kind"),
    Fixed(GS, '\\', 4, "relative vertical position"),
    Fixed(GS, '^', 5, "run macro"),
    Fixed(GS, 'a', 3, "automatic status back"),
    Fixed(GS, 'b', 3, "smoothing"),
    Fixed(GS, 'c', 2, "print counter"),
    Fixed(GS, 'f', 3, "barcode text font"),
    Fixed(GS, 'g', 6, "maintenance counter"),
    Fixed(GS, 'h', 3, "barcode height"),
    Rule(GS, 'k', TRule::Barcode, "barcode"),
    Fixed(GS, 'r', 3, "transmit status"),
    Rule(GS, 'v', TRule::Raster, "raster image"),
    Fixed(GS, 'w', 3, "barcode module width"),
    Fixed(GS, 'z', 5, "online recovery wait"),
    Rule(US, 'r', TRule::ReprintOrRestart, "restart or reprint switch"),
    Fixed(US, 's', 11, "factory parameter block"),
    Fixed(US, 't', 3, "beep after printing"),
    Rule(US, 'u', TRule::BigEndian32, "firmware download", 2, 6),
};

constexpr std::array<TKnownCommand, kTable.size()> MakeKnownCommands() {
  std::array<TKnownCommand, kTable.size()> known{};
  for (std::size_t i = 0; i < kTable.size(); ++i) known[i] = kTable[i].Known;
  return known;
}
constexpr auto kKnownCommands = MakeKnownCommands();

// The extended commands' function groups, by their third byte.
struct TGroup {
  std::uint8_t Prefix;
  std::uint8_t Command;
  std::uint8_t Group;
  const char* Name;
};
constexpr TGroup kGroups[] = {
    {ESC, '(', 'A', "beeper"},
    {ESC, '(', 'Y', "print colour"},
    {FS, '(', 'A', "double-byte character style"},
    {FS, '(', 'C', "character encoding"},
    {FS, '(', 'E', "receipt enhancement"},
    {FS, '(', 'L', "paper layout"},
    {FS, '(', 'e', "status request"},
    {GS, '(', 'A', "test print"},
    {GS, '(', 'C', "NV user memory"},
    {GS, '(', 'D', "real-time command switches"},
    {GS, '(', 'E', "user settings"},
    {GS, '(', 'H', "response request"},
    {GS, '(', 'K', "print control"},
    {GS, '(', 'L', "graphics"},
    {GS, '(', 'M', "customized settings"},
    {GS, '(', 'N', "character effects"},
    {GS, '(', 'P', "page mode settings"},
    {GS, '(', 'Q', "graphics drawing"},
    {GS, '(', 'k', "2D code"},
    {GS, '(', 'z', "paper layout"},
    {GS, '8', 'L', "graphics"},
};

const TEntry* FindEntry(std::uint8_t prefix, std::uint8_t command) {
  const auto found = std::find_if(kTable.begin(), kTable.end(), [&](const TEntry& e) {
    return e.Known.Prefix == prefix && e.Known.Command == command;
  });
  return found == kTable.end() ? nullptr : &*found;
}

std::uint64_t Word(const std::uint8_t* p) { return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8; }

std::uint64_t DWord(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24;
}

// A length whose deciding bytes are at hand.
std::optional<TCommandLength> Whole(std::uint64_t length) {
  return TCommandLength{static_cast<std::size_t>(length), true};
}

// Scans for the NUL that ends data from `start`, at most `most` bytes of it.
std::optional<TCommandLength> NulEnded(const std::uint8_t* p, std::size_t n, std::size_t start, std::size_t most) {
  for (std::size_t i = start; i <= start + most; ++i) {
    if (i >= n) return std::nullopt;
    if (p[i] == 0) return Whole(i + 1);
  }
  return Whole(start + most);
}

std::optional<TCommandLength> LengthOf(const TEntry& entry, const std::uint8_t* p, std::size_t n, bool final) {
  // `need` bytes must be at hand to tell the length.
  auto have = [n](std::size_t need) { return n >= need; };
  auto cut = []() -> std::optional<TCommandLength> { return std::nullopt; };

  switch (entry.Rule) {
    case TRule::Fixed:
      return Whole(entry.A);
    case TRule::Word:
      if (!have(entry.A + 2u)) return cut();
      return Whole(entry.B + Word(p + entry.A));
    case TRule::DWord:
      if (!have(entry.A + 4u)) return cut();
      return Whole(entry.B + DWord(p + entry.A));
    case TRule::BigEndian32:
      if (!have(entry.A + 4u)) return cut();
      return Whole(entry.B + (std::uint64_t{p[entry.A]} << 24 | std::uint64_t{p[entry.A + 1]} << 16 |
                              std::uint64_t{p[entry.A + 2]} << 8 | p[entry.A + 3]));
    case TRule::Raster:
      if (!have(3)) return cut();
      if (p[2] != '0') return TCommandLength{2, false};
      if (!have(8)) return cut();
      return Whole(8 + Word(p + 4) * Word(p + 6));
    case TRule::BitImage:
      if (!have(5)) return cut();
      return Whole(5 + Word(p + 3) * ((p[2] & 0x20) ? 3u : 1u));
    case TRule::Downloaded:
      if (!have(4)) return cut();
      return Whole(4 + std::uint64_t{p[2]} * p[3] * 8);
    case TRule::NulEnded:
      return NulEnded(p, n, entry.A, entry.B);
    case TRule::Barcode:
      if (!have(3)) return cut();
      if (p[2] <= 6) return NulEnded(p, n, 3, 255);
      if (p[2] < 65) return Whole(3);
      if (!have(4)) return cut();
      return Whole(4 + std::uint64_t{p[3]});
    case TRule::UserChars: {
      if (!have(5)) return cut();
      std::uint64_t at = 5;
      for (int code = p[3]; code <= p[4]; ++code) {
        if (at >= n) return cut();
        at += 1 + std::uint64_t{p[2]} * p[at];
      }
      return Whole(at);
    }
    case TRule::NvBitImages: {
      if (!have(3)) return cut();
      std::uint64_t at = 3;
      for (int image = 0; image < p[2]; ++image) {
        if (at + 4 > n) return cut();
        at += 4 + Word(p + at) * Word(p + at + 2) * 8;
      }
      return Whole(at);
    }
    case TRule::Cut: {
      if (!have(3)) return final ? Whole(2) : std::nullopt;
      const std::uint8_t m = p[2];
      if (m == 0 || m == 1 || m == '0' || m == '1') return Whole(3);
      if (m == 'A' || m == 'B' || m == 'a' || m == 'b' || m == 'g' || m == 'h') return Whole(4);
      return Whole(2);  // no mode: a cut, and the byte is read again
    }
    case TRule::Counter:
      if (!have(3)) return cut();
      switch (p[2]) {
        case '0':
        case '2':
          return Whole(5);
        case '1':
          return Whole(9);
        case ';': {
          // Five decimal fields, each ended by ';'.
          int ended = 0;
          for (std::size_t i = 3; i < 3 + 5 * 6; ++i) {
            if (i >= n) return cut();
            if (p[i] == ';' && ++ended == 5) return Whole(i + 1);
          }
          return Whole(3 + 5 * 6);
        }
        default:
          return Whole(3);
      }
    case TRule::NvUserMemory:
      if (!have(3)) return cut();
      if (p[2] == '1') {
        if (!have(10)) return cut();
        return Whole(10 + Word(p + 8));
      }
      return Whole(p[2] == '2' ? 10 : 3);
    case TRule::RealTime:
      if (p[1] != 0x14) return Whole(3);
      if (!have(3)) return cut();
      switch (p[2]) {
        case 1:
        case 2:
          return Whole(5);
        case 3:
          return Whole(8);
        case 7:
          return Whole(4);
        case 8:
          return Whole(10);
        default:
          return Whole(3);
      }
    case TRule::ReprintOrRestart:
      if (!have(3)) return final ? Whole(2) : std::nullopt;
      return Whole(p[2] == 0 || p[2] == 1 ? 3 : 2);
  }
  return Whole(2);
}

}  // namespace

bool IsPrefix(std::uint8_t b) { return b == DLE || b == ESC || b == FS || b == GS || b == US; }

std::span<const TKnownCommand> KnownCommands() { return kKnownCommands; }

const TKnownCommand* FindCommand(const std::uint8_t* p, std::size_t n) {
  if (n < 2) return nullptr;
  const TEntry* entry = FindEntry(p[0], p[1]);
  return entry == nullptr ? nullptr : &entry->Known;
}

std::optional<TCommandLength> CommandLength(const std::uint8_t* p, std::size_t n, bool final) {
  if (n == 0) return std::nullopt;
  if (n < 2) return final ? std::optional<TCommandLength>(TCommandLength{1, false}) : std::nullopt;
  const TEntry* entry = FindEntry(p[0], p[1]);
  if (entry == nullptr) {
    // A DLE that starts no real-time command is a byte of its own; after ESC, FS and GS
    // an unknown byte goes with the prefix, unless it starts a real-time command.
    if (p[0] == DLE || p[1] == DLE) return TCommandLength{1, false};
    return TCommandLength{2, false};
  }
  return LengthOf(*entry, p, n, final);
}

std::string CommandName(const std::uint8_t* p, std::size_t n) {
  const TKnownCommand* command = FindCommand(p, n);
  if (command == nullptr) return {};
  if (n >= 3) {
    for (const TGroup& group : kGroups) {
      if (group.Prefix == p[0] && group.Command == p[1] && group.Group == p[2]) return group.Name;
    }
  }
  return command->Name;
}

std::string CommandBytesName(const std::uint8_t* p, std::size_t n) {
  const char* prefixes[] = {"DLE", "ESC", "FS", "GS", "US"};
  const std::uint8_t bytes[] = {DLE, ESC, FS, GS, US};
  char hex[8];
  std::string name;
  if (n == 0) return name;
  const auto at = std::find(std::begin(bytes), std::end(bytes), p[0]);
  if (at == std::end(bytes) || n < 2 || FindCommand(p, n) == nullptr) {
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 2); ++i) {
      std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", p[i]);
      name += hex;
    }
    return name;
  }
  name = prefixes[at - std::begin(bytes)];
  auto letter = [&](std::uint8_t b) {
    if (b > 0x20 && b < 0x7F) {
      name += ' ';
      name += static_cast<char>(b);
    } else {
      std::snprintf(hex, sizeof hex, " %02X", b);
      name += hex;
    }
  };
  letter(p[1]);
  // The function group of the extended commands: GS ( k, GS ( L, FS ( A, GS 8 L.
  if ((p[1] == '(' || (p[0] == GS && p[1] == '8')) && n >= 3) letter(p[2]);
  return name;
}

}  // namespace talven::commands
