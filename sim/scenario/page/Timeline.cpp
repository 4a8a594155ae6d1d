/*
 * Turns the time-stamped access trace and the log of a run into spans, marks and window accesses
 * on named tracks, and writes the result as trace-event JSON. BuildTimeline walks the trace once:
 * Classify names the work of an entry, NoteWindowAccess records what it touched, and Windows
 * follows the BAR writes so that later MMIO addresses resolve to the right device. Neighbouring
 * entries of the same work fold into one span, while mailbox commands are split by rules of their
 * own. Entries have to come in time order, since a span is closed by the start of the next one.
 */
#include "sim/scenario/page/Timeline.h"

#include <algorithm>
#include <map>
#include <optional>

#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/devices/trelm/TrelmFunction.h"
#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario {

namespace {

using sim::Hex;
using sim::TraceEntry;

// Tracks are told apart by their text alone, and the SSRAM's name also labels its window accesses
// and placements, so a changed name has to stay distinct from the others and from "socket N".
constexpr const char *kDriverTrack = "driver";
constexpr const char *kBootServicesTrack = "boot services";
constexpr const char *kPmcTrack = "PMC mailbox";
constexpr const char *kSsramTrack = "chipset SSRAM";
constexpr const char *kProcessorTrack = "processor";
/// A socket's configuration registers and the window reads between them: finding the
/// capabilities, placing the BAR, reading the discovery entries and the watcher block.
constexpr const char *kConfigurationWork = "configuration and discovery";
/// The PCI register offsets of the SSRAM function's BAR0 (low and high DWORDs).
constexpr uint32_t kSsramBar0Low = 0x10;
constexpr uint32_t kSsramBar0High = 0x14;
constexpr uint32_t kPciRegisterMask = 0xFFF;
// Bits 27:0 locate a DWORD within a segment; the low 12 of them are the register, the rest the
// function.
constexpr uint32_t kPciLocationMask = 0x0FFFFFFF;

/// What one trace entry was part of.
struct Work {
  // Track and name together decide whether an entry joins the span before it; the category is
  // taken from the entry that opens the span.
  std::string track;
  std::string name;
  std::string category;
};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string &Text, const char *Prefix) { return Text.rfind(Prefix, 0) == 0; }

// An entry of group 0 counts as no access. Otherwise the repeats multiply the group: a group of 2
// repeated 3 times gives 6.
uint64_t Accesses(const TraceEntry &E) {
  return E.group == 0 ? 0 : E.repeat * std::max<uint32_t>(E.group, 1);
}

/// Where each device's window lies as the run goes: the BARs the scenario sets, moved by every
/// BAR write the trace shows.
class Windows {
 public:
  // Keeps a reference to Platform, which has to outlive this object. Sockets whose function is not
  // present get no window here.
  explicit Windows(const sim::PlatformConfig &Platform) : platform_(Platform) {
    for (const auto &[socket, trelm] : Platform.trelm) {
      if (!trelm.present) continue;
      // The BAR's low attribute bits are not part of the address and are cleared, both here and
      // when a later write moves the window.
      sockets_[socket] = trelm.bars[trelm.windowBar & 1] & ~sim::TrelmFunction::kBarAttributeMask;
    }
    ssramLow_ = Platform.vek.bar0Low;
    ssramHigh_ = Platform.vek.bar0High;
  }

  /// Follows a BAR write of E; a placement it makes goes to Placements.
  void Note(const TraceEntry &E, std::vector<WindowPlacement> &Placements) {
    if (E.kind == "csr-write") {
      // A CSR address carries the socket from bit 32 up and the register identifier in its low 32
      // bits.
      const auto socket = static_cast<uint8_t>(E.address >> 32);
      const auto id = static_cast<uint32_t>(E.address);
      const auto it = platform_.trelm.find(socket);
      // Sockets the platform does not describe are skipped, which is what lets Socket() look up
      // the window size with at().
      if (it == platform_.trelm.end()) return;
      const uint32_t bar =
          (it->second.windowBar & 1) != 0 ? sim::TrelmFunction::kBar1 : sim::TrelmFunction::kBar0;
      if (id == bar) {
        sockets_[socket] = static_cast<uint32_t>(E.value) & ~sim::TrelmFunction::kBarAttributeMask;
        Placements.push_back({"socket " + std::to_string(socket), sockets_[socket], E.picoseconds});
      }
    } else if (StartsWith(E.kind, "pci-write") && SsramRegister(E)) {
      // The two halves of the base arrive in separate writes, and each write adds a placement.
      // After the first of them the recorded base combines the new half with the old other half.
      if (*SsramRegister(E) == kSsramBar0Low) ssramLow_ = static_cast<uint32_t>(E.value);
      if (*SsramRegister(E) == kSsramBar0High) ssramHigh_ = static_cast<uint32_t>(E.value);
      if (*SsramRegister(E) == kSsramBar0Low || *SsramRegister(E) == kSsramBar0High) {
        Placements.push_back({kSsramTrack, SsramBase(), E.picoseconds});
      }
    }
  }

  /// The socket whose window holds Address, with the offset in it.
  std::optional<std::pair<uint8_t, uint64_t>> Socket(uint64_t Address) const {
    for (const auto &[socket, base] : sockets_) {
      const uint64_t size = platform_.trelm.at(socket).windowSize;
      // Subtracting the base before comparing avoids the overflow that base + size could run into
      // near the top of the address space. A base of 0 means the window is not mapped.
      if (base != 0 && Address >= base && Address - base < size)
        return std::make_pair(socket, Address - base);
    }
    return std::nullopt;
  }
  /// The offset of Address in the SSRAM window, when it lies there.
  std::optional<uint64_t> Ssram(uint64_t Address) const {
    const uint64_t base = SsramBase();
    if (base == 0 || Address < base || Address - base >= platform_.vek.windowSize) return std::nullopt;
    return Address - base;
  }
  uint64_t SsramBase() const {
    const uint64_t bar = (static_cast<uint64_t>(ssramHigh_) << 32) | ssramLow_;
    // The mask works only for a window size that is a power of two. With size 0x10000, high 0x1
    // and low 0xFE10000C the base is 0x1FE100000.
    return bar & ~static_cast<uint64_t>(platform_.vek.windowSize - 1) & ~uint64_t{0xF};
  }

  /// The register of the SSRAM function a PCI access of E reaches, if it reaches that function.
  static std::optional<uint32_t> SsramRegister(const TraceEntry &E) {
    const auto location = static_cast<uint32_t>(E.address) & kPciLocationMask;
    // Only segment 0 can match, so anything above bit 31 rules the access out; bits 31:28 are
    // ignored.
    if ((E.address >> 32) != 0 || (location & ~kPciRegisterMask) != sim::VekConfig::kFunction)
      return std::nullopt;
    return location & kPciRegisterMask;
  }

 private:
  const sim::PlatformConfig &platform_;
  std::map<uint8_t, uint64_t> sockets_;
  uint32_t ssramLow_ = 0;
  uint32_t ssramHigh_ = 0;
};

std::string SubCommandText(uint8_t Sub) {
  const auto name = PmcSubCommandName(Sub);
  return name ? *name : "sub-command " + std::to_string(Sub);
}

// The kind is tested before the address because an address means something else for each kind: a
// socket and identifier for CSRs, a function and register for PCI. Only what is left over at the
// end is looked up as an MMIO address, first in the mailbox, then in the socket windows, then in
// the SSRAM.
Work Classify(const TraceEntry &E, const Windows &W, const sim::PlatformConfig &Platform) {
  if (StartsWith(E.kind, "bs:")) {
    const std::string service = E.kind.substr(3);
    if (StartsWith(service, "Install") && E.detail.find("CrashLogRecordRegion") != std::string::npos) {
      return {kBootServicesTrack, "publish " + E.detail, "publication"};
    }
    if (service == "AllocatePages" || service == "AllocatePool") {
      return {kBootServicesTrack, service, "allocation"};
    }
    return {kBootServicesTrack, "boot services", "boot service"};
  }
  if (E.kind == "csr-read" || E.kind == "csr-write") {
    const std::string track = "socket " + std::to_string(E.address >> 32);
    if (E.kind == "csr-write" && static_cast<uint32_t>(E.address) == sim::TrelmFunction::kCrashlogCtrl &&
        (E.value & sim::TrelmFunction::kCtrlReArm) != 0) {
      return {track, "re-arm through CrashlogCtrl", "re-arm"};
    }
    return {track, kConfigurationWork, "configuration"};
  }
  if (StartsWith(E.kind, "pci-")) {
    // Shares its track with the SSRAM's MMIO accesses; the different name keeps the two in
    // separate spans.
    if (Windows::SsramRegister(E)) return {kSsramTrack, "SSRAM function configuration", "configuration"};
    return {"PCI", "PCI configuration", "configuration"};
  }
  if (E.kind == "msr" || E.kind == "cpuid") return {kProcessorTrack, "CPUID and MSR reads", "processor"};
  if (E.kind == "register-access-rejected") return {"PCI", "refused register access", "configuration"};
  const bool read = StartsWith(E.kind, "mmio-read");
  if (E.address >= sim::PmcMailbox::kBase && E.address < sim::PmcMailbox::kBase + sim::PmcMailbox::kSize) {
    return {kPmcTrack, "PMC command", "mailbox"};
  }
  // A copy spans stride times repeat, so 64 steps of 4 bytes are 0x100 bytes; a single access has
  // its width in bits, so 32 is 4 bytes.
  const uint64_t bytes = E.stride != 0 ? E.stride * E.repeat : E.width / 8;
  if (const auto at = W.Socket(E.address)) {
    const std::string track = "socket " + std::to_string(at->first);
    // Size and offset are part of the name, so copies from different places do not fold into one
    // span.
    if (E.stride != 0)
      return {track, "copy of " + Hex(bytes) + " bytes at offset " + Hex(at->second), "copy"};
    const auto &trelm = Platform.trelm.at(at->first);
    if (!read && trelm.watcherBlock && at->second == *trelm.watcherBlock) {
      // Clear needs all bits of its mask and is tested first; re-arm needs any bit of its own. A
      // value that satisfies both is shown as a clear, and one that satisfies neither falls
      // through to configuration.
      if ((E.value & sim::TrelmFunction::kWatcherClear) == sim::TrelmFunction::kWatcherClear) {
        return {track, "clear through the watcher block", "clear"};
      }
      if ((E.value & sim::TrelmFunction::kWatcherReArm) != 0) {
        return {track, "re-arm through the watcher block", "re-arm"};
      }
    }
    return {track, kConfigurationWork, "configuration"};
  }
  if (const auto at = W.Ssram(E.address)) {
    if (E.stride != 0) return {kSsramTrack, "copy of " + Hex(bytes) + " bytes at offset " + Hex(*at), "copy"};
    return {kSsramTrack, read ? "SSRAM reads" : "SSRAM writes", "discovery"};
  }
  return {"other MMIO", read ? "MMIO reads" : "MMIO writes", "other"};
}

/// An MMIO access of E inside a window, to Accesses.
void NoteWindowAccess(const TraceEntry &E, const Windows &W, std::vector<WindowAccess> &Accesses) {
  // Accesses that hit no window are dropped here; they still appear in the spans.
  if (!StartsWith(E.kind, "mmio-")) return;
  const bool read = StartsWith(E.kind, "mmio-read");
  const std::string kind = E.stride != 0 ? "copy" : read ? "read" : "write";
  const uint64_t bytes = E.stride != 0 ? E.stride * E.repeat : E.width / 8;
  if (const auto at = W.Socket(E.address)) {
    Accesses.push_back({"socket " + std::to_string(at->first), at->second, bytes, kind});
  } else if (const auto offset = W.Ssram(E.address)) {
    Accesses.push_back({kSsramTrack, *offset, bytes, kind});
  }
}

}  // namespace

Timeline BuildTimeline(const sim::RunResult &Run, const sim::PlatformConfig &Platform) {
  Timeline t;
  t.endPs = Run.time.Modelled();
  Windows windows(Platform);
  size_t pmcCommands = 0;
  bool pmcSpanHasCommand = false;
  bool pmcSpanHasRead = false;
  std::optional<uint64_t> firstRegisterAccess;
  for (const TraceEntry &e : Run.trace) {
    Work work = Classify(e, windows, Platform);
    NoteWindowAccess(e, windows, t.windowAccesses);
    windows.Note(e, t.placements);
    // Taken before the folding below, so a CPUID or MSR read ends the start-up phase too, while
    // boot services do not.
    if (work.track != kBootServicesTrack && !firstRegisterAccess) firstRegisterAccess = e.picoseconds;
    // Points into the vector and is stale once push_back has run, so the new span is reached
    // through back() afterwards.
    TimelineSpan *last = t.spans.empty() ? nullptr : &t.spans.back();
    // The MSR read of a mailbox wait belongs to the command it waits for, a CPUID or MSR read
    // amid a socket's work to that work.
    if (last && last->track != kBootServicesTrack && work.track == kProcessorTrack) {
      // The processor track thus gets a span of its own only at the start of the trace or straight
      // after a boot service.
      last->accesses += Accesses(e);
      continue;
    }
    bool same = last && last->track == work.track && last->name == work.name;
    if (work.track == kPmcTrack) {
      // Classify gives mailbox entries one fixed name while the span is renamed after its command,
      // so names cannot be compared here and the track alone decides.
      same = last && last->track == kPmcTrack;
      const uint64_t offset = e.address - sim::PmcMailbox::kBase;
      const bool write = StartsWith(e.kind, "mmio-write");
      const bool command = write && offset == sim::PmcMailbox::kCommand;
      // A command starts with its write buffer or its command word after the last one's reads.
      if (same && write &&
          ((offset == sim::PmcMailbox::kWriteBuffer0 && pmcSpanHasRead) || (command && pmcSpanHasCommand))) {
        same = false;
      }
      // A new mailbox span starts with both flags down. Take write buffer, command, status read,
      // write buffer: the first three share a span, and the last opens another because a read has
      // been seen.
      if (!same) pmcSpanHasCommand = pmcSpanHasRead = false;
      pmcSpanHasRead = pmcSpanHasRead || !write;
      if (command) {
        pmcSpanHasCommand = true;
        // The transaction the mailbox logged for this command word, else the word's own field.
        const auto sub = pmcCommands < Run.pmc.size()
                             ? Run.pmc[pmcCommands].subCommand
                             : static_cast<uint8_t>((e.value >> sim::PmcMailbox::kSubCommandShift) &
                                                    sim::PmcMailbox::kSubCommandMask);
        const std::string subName = SubCommandText(sub);
        work.name = "PMC " + subName;
        work.category = subName == "CLEAR" ? "clear" : subName == "REARM" ? "re-arm" : "mailbox";
        if (same) {
          // The write buffer came first: the span takes the command's name.
          last->name = work.name;
          last->category = work.category;
        }
      }
    }
    if (same) {
      last->accesses += Accesses(e);
    } else {
      // The previous span lasts until this one starts, which leaves no gap between them. The
      // maximum keeps the end from falling before the start, as the unsigned difference would
      // wrap.
      if (last) last->endPs = std::max(last->startPs, e.picoseconds);
      t.spans.push_back(
          {work.track, work.name, work.category, e.picoseconds, e.picoseconds, Accesses(e), ""});
    }
    if (work.track == kPmcTrack && StartsWith(e.kind, "mmio-write") &&
        e.address - sim::PmcMailbox::kBase == sim::PmcMailbox::kCommand) {
      if (pmcCommands < Run.pmc.size()) {
        const auto &p = Run.pmc[pmcCommands];
        // Runs after the span has been pushed or extended, so back() is the span of this command
        // in either case.
        t.spans.back().detail = p.status + ", " + std::to_string(p.statusReads) +
                                (p.statusReads == 1 ? " status read" : " status reads");
      }
      ++pmcCommands;
    }
  }
  // No later entry closes the last span, so it is stretched to the end of the run.
  if (!t.spans.empty()) t.spans.back().endPs = std::max(t.spans.back().startPs, t.endPs);
  // The driver's own phases: start-up until it first reaches for the hardware.
  const uint64_t startUpEnd = firstRegisterAccess.value_or(t.endPs);
  // Put in front only after the loop; this also makes the driver's track the first one in the list
  // built below.
  t.spans.insert(t.spans.begin(), TimelineSpan{kDriverTrack, "start-up", "start-up", 0, startUpEnd, 0,
                                               "locating protocols and reading the HOBs"});
  for (const auto &line : Run.log) {
    std::string text = line.text;
    // Line ends and trailing blanks are cut from the mark's name; a message of nothing else
    // becomes an empty name but keeps its mark.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
      text.pop_back();
    t.marks.push_back({text, line.picoseconds});
  }
  for (const auto &s : t.spans) {
    // A linear search keeps the order of first appearance, which TimelineTraceEvents turns into
    // thread numbers.
    if (std::find(t.tracks.begin(), t.tracks.end(), s.track) == t.tracks.end()) t.tracks.push_back(s.track);
  }
  return t;
}

// Thread numbers are track positions plus 1; number 0 is left for the process name and the log
// marks.
nlohmann::ordered_json TimelineTraceEvents(const Timeline &Timeline) {
  auto events = nlohmann::ordered_json::array();
  // A microsecond is 1e6 picoseconds, so 2500000 ps becomes 2.5.
  const auto us = [](uint64_t Ps) { return static_cast<double>(Ps) / 1e6; };
  events.push_back({{"name", "process_name"},
                    {"ph", "M"},
                    {"pid", 1},
                    {"tid", 0},
                    {"args", {{"name", "Tollvane driver (modelled time)"}}}});
  for (size_t i = 0; i < Timeline.tracks.size(); ++i) {
    events.push_back({{"name", "thread_name"},
                      {"ph", "M"},
                      {"pid", 1},
                      {"tid", i + 1},
                      {"args", {{"name", Timeline.tracks[i]}}}});
    events.push_back({{"name", "thread_sort_index"},
                      {"ph", "M"},
                      {"pid", 1},
                      {"tid", i + 1},
                      {"args", {{"sort_index", i + 1}}}});
  }
  // Relies on each span's track being listed in tracks, as BuildTimeline ensures; an unlisted one
  // would get the number after the last thread.
  const auto tid = [&](const std::string &Track) {
    return std::find(Timeline.tracks.begin(), Timeline.tracks.end(), Track) - Timeline.tracks.begin() + 1;
  };
  for (const auto &s : Timeline.spans) {
    nlohmann::ordered_json args = {{"accesses", s.accesses}};
    if (!s.detail.empty()) args["detail"] = s.detail;
    events.push_back({{"name", s.name},
                      {"cat", s.category},
                      {"ph", "X"},
                      {"ts", us(s.startPs)},
                      {"dur", us(s.endPs - s.startPs)},
                      {"pid", 1},
                      {"tid", tid(s.track)},
                      {"args", args}});
  }
  for (const auto &m : Timeline.marks) {
    events.push_back({{"name", m.name},
                      {"cat", "log"},
                      {"ph", "i"},
                      {"s", "p"},
                      {"ts", us(m.ps)},
                      {"pid", 1},
                      {"tid", 0}});
  }
  return {{"traceEvents", events}, {"displayTimeUnit", "ns"}};
}

}  // namespace tollvane::scenario
