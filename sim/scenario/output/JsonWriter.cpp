/*
 * Appends JSON text directly to the caller's string, keeping only a stack of the containers still
 * open. Each value first goes through Place, which writes the comma, line break and indent, unless
 * Key has just done so for it. Begin and End calls must pair up, and inside an object Key must
 * come before each value. Plain strings and integers are written here; other strings, doubles and
 * whole documents go through one library serializer that writes to the same string.
 */
#include "sim/scenario/output/JsonWriter.h"

#include <charconv>

namespace tollvane::scenario {

namespace {

constexpr size_t kIndentStep = 2;

// Text the serializer writes as it is: printable ASCII other than the quote and the backslash.
bool NeedsNoEscape(std::string_view Text) {
  for (const char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

JsonWriter::JsonWriter(std::string &Out) : out_(Out) {}

nlohmann::detail::serializer<nlohmann::ordered_json> &JsonWriter::Serializer() {
  // Built on first use, so a document of plain text and integers never creates one.
  if (!serializer_) {
    serializer_.emplace(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                        nlohmann::ordered_json::error_handler_t::replace);
  }
  return *serializer_;
}

void JsonWriter::Place() {
  // Key has already placed this member, so its value stays on the same line.
  if (keyed_) {
    keyed_ = false;
    return;
  }
  if (open_.empty()) return;
  // The old count decides: the first value gets only a line break, later ones a comma too. With
  // two containers open, the indent is 4 spaces.
  out_ += open_.back().values++ == 0 ? "\n" : ",\n";
  out_.append(open_.size() * kIndentStep, ' ');
}

void JsonWriter::Key(std::string_view Name) {
  Place();
  Quoted(Name);
  out_ += ": ";
  keyed_ = true;
}

void JsonWriter::BeginObject() {
  Place();
  out_ += '{';
  open_.push_back({true, 0});
}

void JsonWriter::BeginArray() {
  Place();
  out_ += '[';
  open_.push_back({false, 0});
}

void JsonWriter::Close(char Bracket) {
  // Read before the pop, which discards the count. An empty container closes on the same line,
  // giving "{}" or "[]".
  const bool empty = open_.back().values == 0;
  open_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(open_.size() * kIndentStep, ' ');
  }
  out_ += Bracket;
}

void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Quoted(std::string_view Text) {
  if (NeedsNoEscape(Text)) {
    out_ += '"';
    out_ += Text;
    out_ += '"';
    return;
  }
  // One string value kept for the purpose: its buffer is reused, so escaping allocates nothing
  // once it has grown to the longest text.
  if (!scratch_.is_string()) scratch_ = std::string();
  scratch_.get_ref<std::string &>().assign(Text);
  Serializer().dump(scratch_, false, false, 0);
}

void JsonWriter::Value(std::string_view Text) {
  Place();
  Quoted(Text);
}

void JsonWriter::Value(bool Flag) {
  Place();
  out_ += Flag ? "true" : "false";
}

void JsonWriter::Value(double Number) {
  Place();
  Serializer().dump(nlohmann::ordered_json(Number), false, false, 0);
}

void JsonWriter::Value(const nlohmann::ordered_json &Document) {
  Place();
  // The last argument is the current indent, so the document's inner lines align with the depth
  // reached here.
  Serializer().dump(Document, true, false, kIndentStep, static_cast<unsigned>(open_.size() * kIndentStep));
}

void JsonWriter::Signed(int64_t Number) {
  Place();
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, Number).ptr;
  out_.append(digits, end);
}

void JsonWriter::Unsigned(uint64_t Number) {
  Place();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, Number).ptr;
  out_.append(digits, end);
}

}  // namespace tollvane::scenario
