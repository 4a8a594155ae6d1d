#include "common/print/FirmwarePrint.h"

#include "common/print/StatusNames.h"

namespace tollvane::print {

namespace {

constexpr uint64_t kErrorBit = 0x8000000000000000ULL;

template <size_t N>
constexpr size_t CountOf(const char *const (&)[N]) {
  return N;
}

void Put(const PrintSink &Sink, const char *Text, size_t Size) { Sink.Write(Sink.Context, Text, Size); }

size_t Length(const char *Text) {
  size_t length = 0;
  while (Text[length] != '\0') ++length;
  return length;
}

/// Count pad characters (' ' or '0'), written in runs rather than one at a time.
void Fill(const PrintSink &Sink, char Pad, size_t Count) {
  static constexpr char kSpaces[] = "                                ";
  static constexpr char kZeros[] = "00000000000000000000000000000000";
  constexpr size_t kRun = sizeof kSpaces - 1;
  const char *run = Pad == '0' ? kZeros : kSpaces;
  for (; Count > kRun; Count -= kRun) Put(Sink, run, kRun);
  if (Count > 0) Put(Sink, run, Count);
}

/// A converted number or status, built from its last character towards its first.
class Body {
 public:
  void Prepend(char Char) { *--start_ = Char; }
  void Prepend(const char *Text) {
    for (size_t i = Length(Text); i > 0; --i) Prepend(Text[i - 1]);
  }
  /// Value's digits in Base, at least MinDigits of them (zeros first).
  void Digits(uint64_t Value, unsigned Base, bool Upper, size_t MinDigits = 1) {
    const char *set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      Prepend(set[Value % Base]);
      Value /= Base;
    } while (Value != 0);
    while (Size() < MinDigits) Prepend('0');
  }
  const char *Text() const { return start_; }
  size_t Size() const { return static_cast<size_t>(text_ + sizeof text_ - start_); }

 private:
  char text_[40];  ///< "EFI_STATUS 0x" and 16 digits, or a sign and 20
  char *start_ = text_ + sizeof text_;
};

/// The conversion being written: its flags and width as the format gave them.
struct Field {
  bool left = false;
  bool zero = false;
  size_t width = 0;
};

/// Writes Body padded to the field's width: spaces before (or after, left justified), or zeros
/// after a leading sign.
void Padded(const PrintSink &Sink, const Field &F, const char *Body, size_t Size) {
  const size_t fill = F.width > Size ? F.width - Size : 0;
  if (F.left) {
    Put(Sink, Body, Size);
    Fill(Sink, ' ', fill);
    return;
  }
  if (F.zero) {
    if (Size > 0 && Body[0] == '-') {
      Put(Sink, Body, 1);
      ++Body;
      --Size;
    }
    Fill(Sink, '0', fill);
  } else {
    Fill(Sink, ' ', fill);
  }
  Put(Sink, Body, Size);
}

/// A UCS-2 string shown in ASCII, '?' for what ASCII lacks; always space padded.
void Ucs2(const PrintSink &Sink, const Field &F, const char16_t *Text) {
  size_t size = 0;
  while (Text[size] != 0) ++size;
  const size_t fill = F.width > size ? F.width - size : 0;
  if (!F.left) Fill(Sink, ' ', fill);
  for (const char16_t *c = Text; *c != 0; ++c) {
    const char shown = *c < 0x80 ? static_cast<char>(*c) : '?';
    Put(Sink, &shown, 1);
  }
  if (F.left) Fill(Sink, ' ', fill);
}

/// Writes Status by its name, or "EFI_STATUS 0x" and 16 hex digits when it has none.
void Status(const PrintSink &Sink, const Field &F, uint64_t Value) {
  if (const char *name = KnownStatusName(Value)) {
    Padded(Sink, F, name, Length(name));
    return;
  }
  Body body;
  body.Digits(Value, 16, true, 16);
  body.Prepend("EFI_STATUS 0x");
  Padded(Sink, F, body.Text(), body.Size());
}

}  // namespace

const char *KnownStatusName(uint64_t Status) {
  using status_names::kErrorNames;
  using status_names::kWarningNames;
  const uint64_t code = Status & ~kErrorBit;
  if ((Status & kErrorBit) != 0) {
    return code < CountOf(kErrorNames) ? kErrorNames[code] : nullptr;
  }
  return code < CountOf(kWarningNames) ? kWarningNames[code] : nullptr;
}

void FirmwarePrint(const PrintSink &Sink, const char *Format, va_list Args) {
  if (Format == nullptr) {
    return;
  }
  va_list args;
  va_copy(args, Args);
  const char *literal = Format;
  const char *p = Format;
  for (; *p != '\0'; ++p) {
    if (*p != '%') {
      continue;
    }
    Put(Sink, literal, static_cast<size_t>(p - literal));
    const char *start = p++;
    Field field;
    for (;; ++p) {
      if (*p == '-') {
        field.left = true;
      } else if (*p == '0') {
        field.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      const int given = va_arg(args, int);
      field.width = given > 0 ? static_cast<size_t>(given) : 0;
      ++p;
    } else {
      // Past the widest field the digits no longer count, so no width can overflow.
      for (; *p >= '0' && *p <= '9'; ++p) {
        if (field.width <= kMaxFieldWidth) field.width = field.width * 10 + static_cast<size_t>(*p - '0');
      }
    }
    if (field.width > kMaxFieldWidth) field.width = kMaxFieldWidth;
    bool wide = false;
    while (*p == 'l' || *p == 'L') {
      wide = true;
      ++p;
    }
    literal = p + 1;
    Body body;
    switch (*p) {
      case '%':
        Put(Sink, "%", 1);
        continue;
      case 'd':
      case 'i': {
        const int64_t value = wide ? va_arg(args, long long) : va_arg(args, int);
        body.Digits(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), 10, false);
        if (value < 0) body.Prepend('-');
        break;
      }
      case 'u':
        body.Digits(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned), 10, false);
        break;
      case 'x':
      case 'X':
        body.Digits(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned), 16, *p == 'X');
        break;
      case 'p':
        body.Digits(reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16, false);
        body.Prepend("0x");
        break;
      case 'c':
        body.Prepend(static_cast<char>(va_arg(args, int)));
        field.zero = false;
        break;
      case 'a': {
        const char *text = va_arg(args, const char *);
        text = text != nullptr ? text : "(null)";
        field.zero = false;
        Padded(Sink, field, text, Length(text));
        continue;
      }
      case 's': {
        const char16_t *text = va_arg(args, const char16_t *);
        field.zero = false;
        if (text == nullptr) {
          Padded(Sink, field, "(null)", 6);
        } else {
          Ucs2(Sink, field, text);
        }
        continue;
      }
      case 'r':
        field.zero = false;
        Status(Sink, field, va_arg(args, unsigned long long));
        continue;
      default: {
        // Unknown, or a format that ends inside a conversion: shown as written.
        const char *end = *p == '\0' ? p : p + 1;
        Put(Sink, start, static_cast<size_t>(end - start));
        if (Sink.Unknown != nullptr) Sink.Unknown(Sink.Context, start, static_cast<size_t>(end - start));
        literal = end;
        if (*p == '\0') --p;
        continue;
      }
    }
    Padded(Sink, field, body.Text(), body.Size());
  }
  Put(Sink, literal, static_cast<size_t>(p - literal));
  va_end(args);
}

void FirmwarePrintV(const PrintSink &Sink, const char *Format, ...) {
  va_list args;
  va_start(args, Format);
  FirmwarePrint(Sink, Format, args);
  va_end(args);
}

}  // namespace tollvane::print
