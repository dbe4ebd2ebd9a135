// The printer's command set as lengths: how many bytes each command takes, parameters and
// data included, so that neither the renderer nor the log decoder ever reads a command's
// parameters as text. Pure functions over constant tables; any thread.
//
// A command is known by its first two bytes (ESC, FS, GS, DLE or US and a command byte) or
// three (GS ( k and its kind: the byte after the command byte names a function group). Its
// length comes from its rule: fixed; a little-endian length field (GS ( x pL pH); a
// product of sizes (GS v 0, GS *, ESC *); data ended by NUL (GS k's first form, ESC D); a
// sequence of images or characters (FS q, ESC &). ESC, FS or GS followed by a byte that
// starts no command of the set is an unknown command of those two bytes; DLE followed by
// anything but EOT, ENQ or DC4 is one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talven::commands {

inline constexpr std::uint8_t DLE = 0x10;
inline constexpr std::uint8_t ESC = 0x1B;
inline constexpr std::uint8_t FS = 0x1C;
inline constexpr std::uint8_t GS = 0x1D;
inline constexpr std::uint8_t US = 0x1F;

// Whether `b` starts a command of more than one byte (ESC, FS, GS, DLE, US).
bool IsPrefix(std::uint8_t b);

// One command of the set: its first bytes and what it does, for the log.
struct TKnownCommand {
  std::uint8_t Prefix;
  std::uint8_t Command;
  const char* Name;  // "barcode", "print mode", ...
};

// Every command the printer knows, in the order of their bytes.
std::span<const TKnownCommand> KnownCommands();

// The entry of the command at `p`, or nullptr when `p[0]` is no prefix or the next byte
// starts no command of the set. Needs two bytes.
const TKnownCommand* FindCommand(const std::uint8_t* p, std::size_t n);

struct TCommandLength {
  // Bytes the command takes in all; may be more than the bytes at hand (its data has not
  // all come yet, or a job ends before it).
  std::size_t Length = 0;
  bool Known = false;  // false: an unknown command (prefix and one byte)
};

// The length of the command at `p` (p[0] is a prefix byte), or nullopt when more bytes are
// needed to tell it (at the end of a job: the command is cut off). `final` says no more
// bytes will come: GS V and US r, whose next byte may or may not belong to them, then take
// two bytes. Lengths may be large (GS 8 L announces up to 4 GB) and tell only what the
// command takes: its data may not all be there yet.
std::optional<TCommandLength> CommandLength(const std::uint8_t* p, std::size_t n, bool final);

// "GS ( k", "ESC !", "1B 7A": how the log names a command's first bytes.
std::string CommandBytesName(const std::uint8_t* p, std::size_t n);

// What the command at `p` does, in words: its entry's name, or for the extended commands
// (ESC (, FS (, GS (, GS 8) their function group's, "2D code" for GS ( k. Empty for an
// unknown command.
std::string CommandName(const std::uint8_t* p, std::size_t n);

}  // namespace talven::commands
