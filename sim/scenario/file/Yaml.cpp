#include "sim/scenario/file/Yaml.h"

#include <map>

#include <yaml.h>

#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario::yaml {

namespace {

Mark MarkOf(const yaml_mark_t &M) { return {static_cast<int>(M.line) + 1, static_cast<int>(M.column) + 1}; }

// Line and column of a byte offset, for the reader's errors, which come with an offset only.
Mark MarkAtOffset(std::string_view Text, size_t Offset) {
  Mark mark{1, 1};
  for (size_t i = 0; i < Offset && i < Text.size(); ++i) {
    if (Text[i] == '\n') {
      ++mark.line;
      mark.column = 1;
    } else if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) {
      ++mark.column;
    }
  }
  return mark;
}

class Builder {
 public:
  Builder(std::string_view Text, const std::string &Source) : text_(Text), source_(Source) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char *>(Text.data()), Text.size());
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;

  Node Build() {
    Node root;
    bool haveDocument = false;
    for (;;) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser_, &event) == 0) MalformedYaml();
      struct Release {
        yaml_event_t &e;
        ~Release() { yaml_event_delete(&e); }
      } release{event};
      const Mark at = MarkOf(event.start_mark);
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          return root;
        case YAML_DOCUMENT_START_EVENT:
          if (haveDocument) Fail(at, "a scenario is one YAML document; a second one starts here");
          haveDocument = true;
          break;
        case YAML_ALIAS_EVENT: {
          const std::string name(reinterpret_cast<const char *>(event.data.alias.anchor));
          const auto anchor = anchors_.find(name);
          if (anchor == anchors_.end())
            Fail(at, "the alias *" + Shorten(name) + " names no anchor before it");
          // Every copy an alias makes counts against the node and text budgets as if it were
          // expanded, so a few lines cannot stand for a tree that would fill the memory; the copy
          // itself shares the anchored node's children.
          // Add counts the copy's top node.
          const Anchored &kept = anchor->second;
          Count(at, kept.size.nodes - 1, kept.size.bytes - kept.node.text.size());
          Node copy = kept.node;
          copy.mark = at;
          Add(std::move(copy), root);
          Credit(kept.size);
          break;
        }
        case YAML_SCALAR_EVENT: {
          const auto &s = event.data.scalar;
          RefuseTag(at, s.tag);
          Node node;
          node.kind = Node::Kind::Scalar;
          node.mark = at;
          node.style = s.style == YAML_PLAIN_SCALAR_STYLE ? Node::Style::Plain
                       : s.style == YAML_LITERAL_SCALAR_STYLE || s.style == YAML_FOLDED_SCALAR_STYLE
                           ? Node::Style::Block
                           : Node::Style::Quoted;
          node.text.assign(reinterpret_cast<const char *>(s.value), s.length);
          const Size size{1, node.text.size()};
          Anchor(s.anchor, *Add(std::move(node), root), size);
          Credit(size);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool list = event.type == YAML_SEQUENCE_START_EVENT;
          const yaml_char_t *anchor =
              list ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
          RefuseTag(at, list ? event.data.sequence_start.tag : event.data.mapping_start.tag);
          if (open_.size() >= kMaxDepth) {
            Fail(at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels is not supported");
          }
          Node node;
          node.kind = list ? Node::Kind::List : Node::Kind::Mapping;
          node.mark = at;
          open_.push_back({Add(std::move(node), root),
                           anchor == nullptr ? std::string() : reinterpret_cast<const char *>(anchor),
                           {1, 0}});
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Open closed = std::move(open_.back());
          open_.pop_back();
          if (!closed.anchor.empty()) {
            Anchor(reinterpret_cast<const yaml_char_t *>(closed.anchor.c_str()), *closed.node, closed.size);
          }
          Credit(closed.size);
          break;
        }
        default:  // stream start, document end
          break;
      }
    }
  }

 private:
  [[noreturn]] void Fail(Mark At, const std::string &Message) const {
    throw ScenarioError(source_, At.line, At.column, "", Message);
  }

  [[noreturn]] void MalformedYaml() const {
    std::string message = "malformed YAML: ";
    message += parser_.problem != nullptr ? parser_.problem : "the parser ran out of memory";
    if (parser_.context != nullptr) {
      message += std::string(" ") + parser_.context;
      // Where the construct began (a quote opened lines ago) is where the fault usually lies.
      const Mark began = MarkOf(parser_.context_mark);
      if (parser_.error != YAML_READER_ERROR && began.line != MarkOf(parser_.problem_mark).line) {
        message +=
            " that began at line " + std::to_string(began.line) + ", column " + std::to_string(began.column);
      }
    }
    const Mark at = parser_.error == YAML_READER_ERROR ? MarkAtOffset(text_, parser_.problem_offset)
                                                       : MarkOf(parser_.problem_mark);
    Fail(at, message);
  }

  void RefuseTag(Mark At, const yaml_char_t *Tag) const {
    if (Tag != nullptr) {
      Fail(At, "tags (" + Shorten(reinterpret_cast<const char *>(Tag)) +
                   ") are not supported: a value's type comes from its key");
    }
  }

  // What a node holds: itself and everything under it, and the bytes of all their texts.
  struct Size {
    size_t nodes = 0;
    size_t bytes = 0;
  };

  // Adds Nodes nodes holding Bytes bytes of text to the tree's budgets; At is where the node or
  // the alias that brings them stands.
  void Count(Mark At, size_t Nodes, size_t Bytes) {
    nodes_ += Nodes;
    bytes_ += Bytes;
    if (nodes_ > kMaxNodes) {
      Fail(At, "more than " + std::to_string(kMaxNodes) +
                   " values in one scenario (aliases counted with every copy) are not supported");
    }
    if (bytes_ > kMaxTotalTextBytes) {
      Fail(At, "more than " + std::to_string(kMaxTotalTextBytes) +
                   " bytes of keys and texts in one scenario (aliases counted with every copy) are not "
                   "supported");
    }
  }

  // Adds a finished node's size to the innermost open node's, so that a node knows what it holds
  // when it closes without a walk over it (which, through the aliases under it, could visit far
  // more nodes than the text holds).
  void Credit(const Size &Finished) {
    if (open_.empty()) return;
    open_.back().size.nodes += Finished.nodes;
    open_.back().size.bytes += Finished.bytes;
  }

  // Keeps a finished node of the given size under its anchor name, for the aliases that follow.
  // The kept copy counts against the budgets like any other.
  void Anchor(const yaml_char_t *Name, const Node &N, const Size &Held) {
    if (Name == nullptr) return;
    Count(N.mark, Held.nodes, Held.bytes);
    anchors_[reinterpret_cast<const char *>(Name)] = {N, Held};
  }

  // Puts a finished or just opened node into its place and returns where it now lives.
  Node *Add(Node &&N, Node &Root) {
    Count(N.mark, 1, N.text.size());
    if (open_.empty()) {
      Root = std::move(N);
      return &Root;
    }
    Node &parent = *open_.back().node;
    const bool isKey = parent.IsMapping() && parent.items.size() % 2 == 0;
    if (N.IsScalar()) {
      const size_t limit = isKey ? kMaxKeyBytes : kMaxTextBytes;
      if (N.text.size() > limit) {
        Fail(N.mark, std::string(isKey ? "a key" : "a value") + " of " + std::to_string(N.text.size()) +
                         " bytes is longer than the limit of " + std::to_string(limit) + " bytes");
      }
    }
    if (parent.IsMapping() && !isKey && N.IsScalar() && N.style == Node::Style::Plain && N.text.empty()) {
      // A key with nothing after it: the parser places the empty value where the next token
      // starts, often on a later line; the key is where the user looks.
      N.mark = parent.items.back().mark;
    }
    return &parent.items.Append(std::move(N));
  }

  std::string_view text_;
  const std::string &source_;
  yaml_parser_t parser_;
  struct Anchored {
    Node node;
    Size size;
  };
  /// A mapping or list not yet closed: its anchor name and what it holds so far (itself
  /// included).
  struct Open {
    Node *node;
    std::string anchor;
    Size size;
  };
  /// The mappings and lists not yet closed, innermost last. Each is the last item of the one
  /// before it, which nothing shares yet, so the pointers stay valid while it is open.
  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  size_t nodes_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

Node &Items::Append(Node &&N) {
  if (!list_) {
    list_ = std::make_shared<std::vector<Node>>();
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<std::vector<Node>>(*list_);  // copies stay values of their own
  }
  list_->push_back(std::move(N));
  return list_->back();
}

bool Node::IsNull() const {
  return IsScalar() && style == Style::Plain &&
         (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

Node Parse(std::string_view Text, const std::string &Source) {
  Node root = Builder(Text, Source).Build();
  return root;
}

std::string Shorten(std::string_view Text, size_t Max) {
  if (Text.size() <= Max) return std::string(Text);
  size_t cut = Max;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return std::string(Text.substr(0, cut)) + "... (" + std::to_string(Text.size()) + " bytes)";
}

std::string Describe(const Node &N) {
  switch (N.kind) {
    case Node::Kind::Mapping:
      return "a mapping";
    case Node::Kind::List:
      return "a list";
    case Node::Kind::Scalar:
      break;
  }
  if (N.IsNull()) return "nothing";
  switch (N.style) {
    case Node::Style::Quoted:
      return "the quoted text \"" + Shorten(N.text) + "\"";
    case Node::Style::Block:
      return "the block text \"" + Shorten(N.text) + "\"";
    case Node::Style::Plain:
      break;
  }
  return "'" + Shorten(N.text) + "'";
}

}  // namespace tollvane::scenario::yaml
