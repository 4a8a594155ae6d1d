#include "sim/siblings/Formatter.h"

#include <cstdint>
#include <cstdio>

#include "sim/run/RunResult.h"

namespace tollvane::sim {

namespace {

void Pad(std::string &Out, const std::string &Body, int Width, bool Left, bool Zero) {
  const int fill = Width > static_cast<int>(Body.size()) ? Width - static_cast<int>(Body.size()) : 0;
  if (Left) {
    Out += Body;
    Out.append(fill, ' ');
    return;
  }
  if (Zero) {
    // Zeros go after a sign.
    size_t start = 0;
    if (!Body.empty() && Body[0] == '-') {
      Out += '-';
      start = 1;
    }
    Out.append(fill, '0');
    Out.append(Body, start);
    return;
  }
  Out.append(fill, ' ');
  Out += Body;
}

std::string Hex(uint64_t Value, bool Upper) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, Upper ? "%llX" : "%llx", static_cast<unsigned long long>(Value));
  return buffer;
}

}  // namespace

FormattedMessage FormatFirmwareMessage(const char *Format, va_list Args) {
  FormattedMessage result;
  if (Format == nullptr) {
    return result;
  }
  std::string &out = result.text;
  va_list args;
  va_copy(args, Args);
  for (const char *p = Format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char *start = p++;
    bool left = false;
    bool zero = false;
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else {
        break;
      }
    }
    int width = 0;
    if (*p == '*') {
      width = va_arg(args, int);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + (*p - '0');
        ++p;
      }
    }
    bool wide = false;
    while (*p == 'l' || *p == 'L') {
      wide = true;
      ++p;
    }
    std::string body;
    switch (*p) {
      case '%':
        out += '%';
        continue;
      case 'd':
      case 'i':
        body = wide ? std::to_string(va_arg(args, long long)) : std::to_string(va_arg(args, int));
        break;
      case 'u':
        body =
            wide ? std::to_string(va_arg(args, unsigned long long)) : std::to_string(va_arg(args, unsigned));
        break;
      case 'x':
      case 'X':
        body = Hex(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned), *p == 'X');
        break;
      case 'p':
        body = "0x" + Hex(reinterpret_cast<uintptr_t>(va_arg(args, void *)), false);
        break;
      case 'c':
        body = std::string(1, static_cast<char>(va_arg(args, int)));
        zero = false;
        break;
      case 'a': {
        const char *text = va_arg(args, const char *);
        body = text != nullptr ? text : "(null)";
        zero = false;
        break;
      }
      case 's': {
        const char16_t *text = va_arg(args, const char16_t *);
        if (text == nullptr) {
          body = "(null)";
        } else {
          for (; *text != 0; ++text) {
            body += *text < 0x80 ? static_cast<char>(*text) : '?';
          }
        }
        zero = false;
        break;
      }
      case 'r':
        body = StatusName(va_arg(args, unsigned long long));
        zero = false;
        break;
      default:
        // Unknown (or a format that ends inside a conversion): shown as written.
        result.unknownConversions.emplace_back(start, *p == '\0' ? p : p + 1);
        out.append(start, *p == '\0' ? p : p + 1);
        if (*p == '\0') {
          --p;
        }
        continue;
    }
    Pad(out, body, width, left, zero);
  }
  va_end(args);
  return result;
}

FormattedMessage FormatFirmwareMessageV(const char *Format, ...) {
  va_list args;
  va_start(args, Format);
  FormattedMessage result = FormatFirmwareMessage(Format, args);
  va_end(args);
  return result;
}

}  // namespace tollvane::sim
