#include "line/LineText.h"

#include <algorithm>
#include <cctype>

namespace talven {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of well-formed UTF-8, or U+FFFD for one ill-formed byte.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return value;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsPasswordKey(std::string_view key) {
  const std::string lower = Lower(key);
  return lower == "pwd" || lower == "password";
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One pair's extent in the string: key, and the value's raw text as written.
struct TSpan {
  std::string Key;
  std::size_t ValueStart = 0, ValueEnd = 0;
  std::string Value;
};

std::vector<TSpan> Spans(std::string_view connection) {
  std::vector<TSpan> spans;
  std::size_t at = 0;
  while (at < connection.size()) {
    const std::size_t equals = connection.find('=', at);
    const std::size_t semicolon = connection.find(';', at);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      // A fragment without '=' (a stray ';'): nothing to keep.
      if (semicolon == std::string_view::npos) break;
      at = semicolon + 1;
      continue;
    }
    TSpan span;
    span.Key = std::string(Trimmed(connection.substr(at, equals - at)));
    std::size_t value = equals + 1;
    while (value < connection.size() && connection[value] == ' ') ++value;
    span.ValueStart = value;
    if (value < connection.size() && connection[value] == '{') {
      // Braced: up to the '}' that is not doubled.
      std::size_t i = value + 1;
      for (; i < connection.size(); ++i) {
        if (connection[i] != '}') {
          span.Value += connection[i];
        } else if (i + 1 < connection.size() && connection[i + 1] == '}') {
          span.Value += '}';
          ++i;
        } else {
          break;
        }
      }
      span.ValueEnd = std::min(i + 1, connection.size());
      const std::size_t next = connection.find(';', span.ValueEnd);
      at = next == std::string_view::npos ? connection.size() : next + 1;
    } else {
      const std::size_t end = connection.find(';', value);
      span.ValueEnd = end == std::string_view::npos ? connection.size() : end;
      span.Value = std::string(Trimmed(connection.substr(value, span.ValueEnd - value)));
      at = end == std::string_view::npos ? connection.size() : end + 1;
    }
    spans.push_back(std::move(span));
  }
  return spans;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCodePoint(text, at);
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ConnectionPairs(std::string_view connection) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (TSpan& span : Spans(connection)) pairs.emplace_back(std::move(span.Key), std::move(span.Value));
  return pairs;
}

std::string ConnectionStringOf(std::string_view setting) {
  const std::string_view trimmed = Trimmed(setting);
  if (trimmed.empty()) return {};
  if (trimmed.find('=') == std::string_view::npos) return "DSN=" + std::string(trimmed) + ";";
  return std::string(trimmed);
}

std::optional<std::string> ConnectionPassword(std::string_view connection) {
  std::optional<std::string> password;
  for (const TSpan& span : Spans(connection)) {
    if (IsPasswordKey(span.Key)) password = span.Value;
  }
  return password;
}

std::string MaskedConnectionString(std::string_view connection) {
  std::string masked;
  std::size_t copied = 0;
  for (const TSpan& span : Spans(connection)) {
    if (!IsPasswordKey(span.Key)) continue;
    masked += connection.substr(copied, span.ValueStart - copied);
    masked += "***";
    copied = span.ValueEnd;
  }
  masked += connection.substr(copied);
  return masked;
}

std::string WithoutSecret(std::string text, std::string_view connection) {
  const std::optional<std::string> password = ConnectionPassword(connection);
  if (!password || password->empty()) return text;
  for (std::size_t at = text.find(*password); at != std::string::npos; at = text.find(*password, at + 3)) {
    text.replace(at, password->size(), "***");
  }
  return text;
}

}  // namespace talven
