/*
 * Builds the folded trace and turns it into the report's form. An access that the inline folds
 * could not absorb reaches Append, which either collapses a run of sequential reads into one entry
 * or pushes a new entry and lets Fold merge a recurring pair. Both paths end in Predict, which
 * prepares the state the inline folds test on the next access, so a change to the last entry has
 * to be followed by it. Counting is separate: Append does not touch the counts.
 */
#include "sim/run/Trace.h"

#include <cstdio>

namespace tollvane::sim {

const char *AccessKindName(AccessKind Kind) {
  switch (Kind) {
    case AccessKind::MmioRead32:
      return "mmio-read32";
    case AccessKind::MmioWrite32:
      return "mmio-write32";
    case AccessKind::MmioRead64:
      return "mmio-read64";
    case AccessKind::MmioWrite64:
      return "mmio-write64";
    case AccessKind::PciRead8:
      return "pci-read8";
    case AccessKind::PciRead16:
      return "pci-read16";
    case AccessKind::PciRead32:
      return "pci-read32";
    case AccessKind::PciWrite8:
      return "pci-write8";
    case AccessKind::PciWrite16:
      return "pci-write16";
    case AccessKind::PciWrite32:
      return "pci-write32";
    case AccessKind::CsrRead:
      return "csr-read";
    case AccessKind::CsrWrite:
      return "csr-write";
    case AccessKind::RegisterAccessRejected:
      return "register-access-rejected";
    case AccessKind::Msr:
      return "msr";
    case AccessKind::Cpuid:
      return "cpuid";
    case AccessKind::Tsc:
      return "tsc";
    case AccessKind::Pause:
      return "pause";
    case AccessKind::BootService:
      return "bs";
    case AccessKind::Count:
      break;
  }
  // Reached for Count and for values outside the enum. With no default label, a compiler can still
  // warn about an enumerator without a case.
  return "?";
}

// Index 0 holds an empty text because a record's detail of 0 means none, and Entries looks up each
// index without testing it.
Trace::Trace() { details_.emplace_back(); }

uint32_t Trace::AddDetail(std::string Text) {
  details_.push_back(std::move(Text));
  return static_cast<uint32_t>(details_.size() - 1);
}

namespace {

bool IsMmioRead(AccessKind Kind) { return Kind == AccessKind::MmioRead32 || Kind == AccessKind::MmioRead64; }

// Record is an MMIO read of Entry's kind (and so of its width).
bool SameRead(const TraceRecord &Entry, const TraceRecord &Record) {
  return IsMmioRead(Record.kind) && Entry.kind == Record.kind;
}

}  // namespace

void Trace::Append(const TraceRecord &Record) {
  // Record has handled the next read of a ranged entry and a repeat of a lone one.
  const size_t n = entries_.size();
  if (n >= kMinRangedReads - 1 && !entries_[n - 1].inGroup && IsMmioRead(Record.kind)) {
    // The read that makes kMinRangedReads lone sequential reads: they become one ranged entry.
    const uint64_t step = Record.width / 8;
    const size_t first = n - (kMinRangedReads - 1);
    const uint64_t base = entries_[first].record.address;
    // Seven 4-byte reads at 0x100 to 0x118 make the eighth due at 0x100 + 4 * 7 = 0x11C. The loop
    // then checks that the seven entries really are that run.
    bool run = Record.address == base + step * (kMinRangedReads - 1);
    for (size_t i = first; i < n && run; ++i) {
      const Entry &e = entries_[i];
      // A repeated, grouped or ranged entry has a repeat count above 1.
      run = e.repeat == 1 && SameRead(e.record, Record) && e.record.address == base + step * (i - first);
    }
    if (run) {
      // The first entry stands for the whole run and keeps its value and time; the values of the
      // other reads are dropped.
      entries_.resize(first + 1);
      entries_[first].repeat = kMinRangedReads;
      entries_[first].stride = step;
      Predict();
      return;
    }
  }
  entries_.push_back(Entry{Record});
  if (clock_ != nullptr) entries_.back().picoseconds = clock_->Now();
  Fold();
  Predict();
}

void Trace::Fold() {
  const size_t m = entries_.size();
  if (m < 4) {
    return;
  }
  Entry &a = entries_[m - 4];
  Entry &b = entries_[m - 3];
  Entry &c = entries_[m - 2];
  Entry &d = entries_[m - 1];
  // The newer pair must be two lone single accesses. Had either been repeated, A B A A for
  // example, merging would lose the extra access.
  if (c.inGroup || c.repeat != 1 || d.repeat != 1 || !c.record.SameAccess(a.record) ||
      !d.record.SameAccess(b.record)) {
    return;
  }
  if (a.inGroup && a.group == 2) {
    // [A B] x k followed by A B: the group occurred once more.
    ++a.repeat;
    ++b.repeat;
    entries_.resize(m - 2);
  } else if (!a.inGroup && !b.inGroup && a.repeat == 1 && b.repeat == 1) {
    // A B A B: a group of two, twice.
    a.inGroup = b.inGroup = true;
    a.group = 2;
    // Size 0 marks the second member, so a later Fold that finds it in position a does not take it
    // for the start of a group.
    b.group = 0;
    a.repeat = b.repeat = 2;
    entries_.resize(m - 2);
  }
}

void Trace::Predict() {
  nextKind_ = AccessKind::Count;
  repeatOpen_ = false;
  // Behind a group both inline folds stay closed: raising the count of its last member alone would
  // make the two members' counts disagree.
  if (entries_.empty() || entries_.back().inGroup) {
    return;
  }
  const Entry &last = entries_.back();
  if (last.stride == 0) {
    repeatOpen_ = true;
  } else {
    nextKind_ = last.record.kind;
    // Eight 4-byte reads from 0x100 leave 0x100 + 4 * 8 = 0x120 as the next address.
    nextAddress_ = last.record.address + last.stride * last.repeat;
    nextStride_ = last.stride;
  }
}

std::vector<TraceEntry> Trace::Entries() const {
  std::vector<TraceEntry> out;
  out.reserve(entries_.size());
  for (const Entry &e : entries_) {
    TraceEntry t;
    const TraceRecord &r = e.record;
    t.kind = r.kind == AccessKind::BootService ? std::string("bs:") + (r.name ? r.name : "?")
                                               : std::string(AccessKindName(r.kind));
    t.address = r.address;
    t.value = r.value;
    t.width = r.width;
    t.repeat = e.repeat;
    t.group = e.inGroup ? e.group : 1;
    t.stride = e.stride;
    t.arvex = r.arvex;
    t.detail = details_[r.detail];
    t.picoseconds = e.picoseconds;
    out.push_back(std::move(t));
  }
  return out;
}

std::map<std::string, uint64_t> Trace::Counts() const {
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i] != 0) {
      out[AccessKindName(static_cast<AccessKind>(i))] = counts_[i];
    }
  }
  return out;
}

}  // namespace tollvane::sim
