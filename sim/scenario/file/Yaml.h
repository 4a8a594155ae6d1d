// A strict reader of one YAML document into a tree of nodes that each know where they stand.
//
// Scenario files are user input, so the reader is built for hostile text: it takes libyaml's
// events (the reference parser, which has no known endless loop) and builds the tree itself,
// refusing what a scenario never needs and what could make a small file expensive: tags, more
// than one document, nesting deeper than kMaxDepth, more than kMaxNodes nodes or more than
// kMaxTotalTextBytes bytes of keys and texts (every copy an alias makes counted), and keys and
// texts beyond their length limits. Every refusal is a ScenarioError at the place it concerns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tollvane::scenario::yaml {

/// How deep mappings and lists may nest. A scenario needs a handful of levels; the limit keeps
/// every walk over the tree short and its recursion shallow.
inline constexpr size_t kMaxDepth = 32;
/// How many nodes (scalars, mappings and lists) a document may hold.
inline constexpr size_t kMaxNodes = 1'000'000;
/// How many bytes all keys and texts of a document may hold together. A file without aliases
/// holds at most its own size (kMaxScenarioFileBytes, 4 MiB); the limit keeps a few aliases of
/// long texts from growing a small file into gigabytes, which the node count alone allows.
inline constexpr size_t kMaxTotalTextBytes = 16u * 1024u * 1024u;
/// The longest mapping key, in bytes.
inline constexpr size_t kMaxKeyBytes = 256;
/// The longest scalar value, in bytes.
inline constexpr size_t kMaxTextBytes = 4096;

/// 1-based line and column.
struct Mark {
  int line = 0;
  int column = 0;
};

struct Node;

/// A node's children, in order. Copies share the children until one of them appends: an alias
/// then costs a pointer rather than a copy of what its anchor names, however large, while every
/// copy still behaves as a value of its own.
class Items {
 public:
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Node &operator[](size_t I) const;
  const Node &back() const;
  const Node *begin() const;
  const Node *end() const;

  /// Appends N and returns where it now lives (valid until the next append to these items).
  Node &Append(Node &&N);

 private:
  std::shared_ptr<std::vector<Node>> list_;
};

struct Node {
  enum class Kind : unsigned char { Scalar, Mapping, List };
  /// How a scalar was written: plain, in quotes, or as a block (`|` or `>`).
  enum class Style : unsigned char { Plain, Quoted, Block };

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  Mark mark;
  /// A scalar's text.
  std::string text;
  /// A list's items; a mapping's keys and values, alternating (key, value, key, value ...).
  Items items;

  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsList() const { return kind == Kind::List; }
  bool IsScalar() const { return kind == Kind::Scalar; }
  /// A plain empty scalar, `~` or `null`: a key with nothing under it.
  bool IsNull() const;
  /// A plain scalar spelled Word (for the words a scenario gives a meaning: true, none ...).
  bool IsPlain(std::string_view Word) const { return IsScalar() && style == Style::Plain && text == Word; }
};

inline size_t Items::size() const { return list_ ? list_->size() : 0; }
inline const Node &Items::operator[](size_t I) const { return (*list_)[I]; }
inline const Node &Items::back() const { return list_->back(); }
inline const Node *Items::begin() const { return list_ ? list_->data() : nullptr; }
inline const Node *Items::end() const { return begin() + size(); }

/// Reads Text as one YAML document. An empty stream (or one holding only comments) gives a null
/// node. Throws ScenarioError naming Source.
Node Parse(std::string_view Text, const std::string &Source);

/// How a node is named in a message: "a mapping", "a list", "nothing", 'plain', the quoted text
/// "...", the block text "..."; long texts are shortened.
std::string Describe(const Node &N);

/// Text as a message shows it: at most Max bytes of it, the rest counted.
std::string Shorten(std::string_view Text, size_t Max = 64);

}  // namespace tollvane::scenario::yaml
