/*
 * Folds repeated findings into counted entries. ShapeOf maps the texts and step to a shape, whose
 * open walk AddAccess tries to continue before it looks in starts_ for an entry to resume, or has
 * Start append one. Entries and shapes are only appended, so the indexes stored between them stay
 * valid, and Findings turns the entries into text in order.
 */
#include "sim/run/FindingLog.h"

namespace tollvane::sim {

size_t FindingLog::ShapeOf(std::string Kind, std::string Before, std::string After, uint64_t Step,
                           bool Access) {
  // The NUL after each text keeps "ab" + "c" apart from "a" + "bc".
  std::string key;
  key.reserve(Kind.size() + Before.size() + After.size() + 24);
  key.append(Kind).push_back('\0');
  key.append(Before).push_back('\0');
  key.append(After).push_back('\0');
  key.append(std::to_string(Step)).push_back(Access ? 'a' : 'd');
  // On a new key the stored index is the slot the push_back below fills, so the two must stay in
  // step.
  const auto [it, added] = shapeIndex_.emplace(std::move(key), shapes_.size());
  if (added) {
    Shape s;
    s.kind = std::move(Kind);
    s.before = std::move(Before);
    s.after = std::move(After);
    s.step = Step;
    s.access = Access;
    shapes_.push_back(std::move(s));
  }
  return it->second;
}

void FindingLog::Start(size_t Shape, uint64_t Address) {
  starts_.emplace(std::make_pair(Shape, Address), entries_.size());
  entries_.push_back(Entry{Shape, Address});
  shapes_[Shape].open = entries_.size() - 1;
  shapes_[Shape].position = 1;
}

void FindingLog::Add(std::string Kind, std::string Detail) {
  // Without an address, 0 stands in for it, so each such shape has a single entry.
  const size_t shape = ShapeOf(std::move(Kind), std::move(Detail), "", 0, false);
  const auto it = starts_.find({shape, 0});
  if (it == starts_.end()) {
    Start(shape, 0);
  } else {
    ++entries_[it->second].hits;
  }
}

void FindingLog::AddAccess(std::string Kind, std::string Before, uint64_t Address, uint64_t Step,
                           std::string After) {
  const size_t shape = ShapeOf(std::move(Kind), std::move(Before), std::move(After), Step, true);
  Shape &s = shapes_[shape];
  if (s.position != 0) {
    // With step 8, accesses at 0x100, 0x108 and 0x110 give count 3, hits 3. Going back to 0x100
    // resets position to 1 below, and 0x108 then matches again: hits reach 5 while count stays 3.
    Entry &e = entries_[s.open];
    // The walk goes on: over the range again, or one address past its end, which extends it.
    if (Address == e.first + s.step * s.position) {
      if (s.position == e.count) ++e.count;
      ++s.position;
      ++e.hits;
      return;
    }
  }
  // Only first addresses are keys here, so a jump into the middle of a range starts an entry of
  // its own.
  const auto it = starts_.find({shape, Address});
  if (it == starts_.end()) {
    Start(shape, Address);
    return;
  }
  // A walk starts again where one began before (a poll of one address, or a region read again).
  s.open = it->second;
  s.position = 1;
  ++entries_[it->second].hits;
}

std::vector<Finding> FindingLog::Findings() const {
  std::vector<Finding> out;
  out.reserve(entries_.size());
  for (const Entry &e : entries_) {
    const Shape &s = shapes_[e.shape];
    Finding f{s.kind, s.before};
    if (s.access) {
      f.detail += Hex(e.first);
      if (e.count > 1) {
        f.detail +=
            " x" + std::to_string(e.count) + " at addresses " + std::to_string(s.step) + " bytes apart";
        f.range = FindingRange{e.first, e.count, s.step};
      }
      f.detail += s.after;
    }
    // Extending a range raises hits and count together, so a surplus means some address was
    // repeated.
    if (e.hits > e.count) {
      f.detail += " (" + std::to_string(e.hits) + (e.count > 1 ? " times in all)" : " times)");
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tollvane::sim
