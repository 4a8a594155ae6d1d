// Writing a JSON document as it is produced, without a tree: the report of a run holds thousands
// of values, and building them as nodes first cost more than the run itself.
//
// The text is byte for byte what nlohmann-json's dump gives for the same document with an indent
// of two spaces and bytes that are not UTF-8 replaced by U+FFFD (ReportText): members and items
// one a line, "[]" and "{}" for empty ones, strings escaped by the library's own serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tollvane::scenario {

class JsonWriter {
 public:
  /// Appends to Out, which must outlive the writer.
  explicit JsonWriter(std::string &Out);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// The name of the next value of the object being written.
  void Key(std::string_view Name);

  void Value(std::string_view Text);
  void Value(const std::string &Text) { Value(std::string_view(Text)); }
  void Value(const char *Text) { Value(std::string_view(Text)); }
  void Value(bool Flag);
  void Value(double Number);
  /// Any document, written where the next value goes as dump writes it there.
  void Value(const nlohmann::ordered_json &Document);
  template <typename Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) void Value(Integer Number) {
    if constexpr (std::is_signed_v<Integer>) {
      Signed(Number);
    } else {
      Unsigned(Number);
    }
  }

  template <typename T>
  void Member(std::string_view Name, const T &Value_) {
    Key(Name);
    Value(Value_);
  }

 private:
  struct Open {
    bool object;
    size_t values;
  };

  // Ends the line before a value and indents it, unless a key already placed it.
  void Place();
  void Close(char Bracket);
  void Signed(int64_t Number);
  void Unsigned(uint64_t Number);
  // Writes Text as a quoted JSON string through the library's serializer.
  void Quoted(std::string_view Text);
  nlohmann::detail::serializer<nlohmann::ordered_json> &Serializer();

  std::string &out_;
  std::vector<Open> open_;
  bool keyed_ = false;
  std::optional<nlohmann::detail::serializer<nlohmann::ordered_json>> serializer_;
  nlohmann::ordered_json scratch_;
};

/// The same calls as JsonWriter, building the document as a tree instead: for code that writes a
/// document once and hands it out either way (ReportJson and the report's text).
class JsonTreeWriter {
 public:
  void BeginObject() { Begin(nlohmann::ordered_json::object()); }
  void EndObject() { open_.pop_back(); }
  void BeginArray() { Begin(nlohmann::ordered_json::array()); }
  void EndArray() { open_.pop_back(); }
  void Key(std::string_view Name) { key_ = Name; }

  template <typename T>
  void Value(const T &Value_) {
    Put(nlohmann::ordered_json(Value_));
  }
  template <typename T>
  void Member(std::string_view Name, const T &Value_) {
    Key(Name);
    Value(Value_);
  }

  /// The document written.
  nlohmann::ordered_json Take() { return std::move(root_); }

 private:
  nlohmann::ordered_json &Put(nlohmann::ordered_json &&Value_) {
    if (open_.empty()) return root_ = std::move(Value_);
    nlohmann::ordered_json &parent = *open_.back();
    if (parent.is_object()) return parent[key_] = std::move(Value_);
    parent.push_back(std::move(Value_));
    return parent.back();
  }
  void Begin(nlohmann::ordered_json &&Container) { open_.push_back(&Put(std::move(Container))); }

  nlohmann::ordered_json root_;
  // The containers not yet ended, innermost last; each is the last value of the one before it,
  // which takes no other value while it is open, so the pointers stay valid.
  std::vector<nlohmann::ordered_json *> open_;
  std::string key_;
};

}  // namespace tollvane::scenario
