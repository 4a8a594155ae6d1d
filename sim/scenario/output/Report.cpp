// The run report as JSON, and the all-or-nothing file write it goes out through.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/output/JsonWriter.h"
#include "sim/scenario/output/TimeReport.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/consumers/RecordRegionConsumer.h"

namespace tollvane::scenario {

namespace {

// 64-bit register values and addresses go out as hex text: JSON readers that hold numbers as
// doubles would round them above 2^53.
using sim::Hex;

// The small parts of the report, written through Out like the report itself.
template <typename Out, size_t N, typename Word>
void HexList(Out &W, const std::array<Word, N> &Values) {
  // Writes all N words whatever they hold, so the list's length is fixed by the array's type.
  W.BeginArray();
  for (const Word v : Values) W.Value(Hex(v));
  W.EndArray();
}

// One of two overloads chosen by the register type, so WriteReport makes the same call for Trelm
// and SSRAM registers.
template <typename Out>
void Registers(Out &W, const sim::TrelmRegisters &R) {
  W.BeginObject();
  W.Member("statusCommand", Hex(R.statusCommand));
  W.Member("bar0", Hex(R.bar0));
  W.Member("bar1", Hex(R.bar1));
  W.Member("crashlogCtrl", Hex(R.crashlogCtrl));
  W.Member("crashlogFlags", Hex(R.crashlogFlags));
  W.EndObject();
}

template <typename Out>
void Registers(Out &W, const sim::SsramRegisters &R) {
  W.BeginObject();
  W.Member("vendorId", Hex(R.vendorId));
  W.Member("command", Hex(R.command));
  W.Member("bar0Low", Hex(R.bar0Low));
  W.Member("bar0High", Hex(R.bar0High));
  W.EndObject();
}

template <typename Out>
void CrashLog(Out &W, const sim::CrashLogState &State) {
  W.BeginObject();
  W.Member("recordsPresent", State.recordsPresent);
  W.Member("armed", State.armed);
  W.Member("clears", State.clears);
  W.Member("reArms", State.reArms);
  W.EndObject();
}

/// "crash log: 2 records planted; after the run no records, armed (1 clear, 1 re-arm)".
std::string CrashLogLine(uint32_t Records, const sim::CrashLogState &State) {
  // Each count picks its own singular or plural, and zero takes the plural, as in "0 clears".
  std::ostringstream out;
  out << "crash log: " << Records << (Records == 1 ? " record" : " records") << " planted; after the run "
      << (State.recordsPresent ? "records present" : "no records") << ", "
      << (State.armed ? "armed" : "not armed") << " (" << State.clears
      << (State.clears == 1 ? " clear, " : " clears, ") << State.reArms
      << (State.reArms == 1 ? " re-arm)" : " re-arms)");
  return out.str();
}

// The chipset discovery header's fields.
constexpr uint64_t kCrashlogCapability = 1ULL << 0;
// Tested apart from the capability bit: the JSON report gives each flag as it stands, while
// VekSummary shows this one only when the capability bit is set.
constexpr uint64_t kReArmSupported = 1ULL << 7;
constexpr uint64_t kCrashLogDisabled = 1ULL << 31;
// Shifting the unsigned 64-bit header right by 48 leaves its top 16 bits, so no mask is needed. A
// header of 0x0100000000000081 gives offset 0x100, with the capability and re-arm bits set and the
// disabled bit clear.
constexpr unsigned kTableOffsetShift = 48;

/// "0x2" when it did not change, "0x2 -> 0x6" when it did.
std::string Change(uint64_t Before, uint64_t After) {
  return Before == After ? Hex(Before) : Hex(Before) + " -> " + Hex(After);
}

/// How a copy compares with its planted record, as the summary says it.
std::string RecordPhrase(const std::string &Record) {
  // These strings must match the comparison results stored in the entry's record member. An empty
  // or unlisted value adds nothing to the line.
  if (Record == "matches") return ", matches the planted record";
  if (Record == "differs") return ", differs from the planted record";
  if (Record == "short") return ", shorter than the planted record";
  if (Record == "long") return ", longer than the planted record";
  if (Record == "unplanted") return ", no record was planted for it";
  return "";
}

/// The summary's line for a record the driver never read, which its device still holds.
std::string NeverReadLines(const sim::RunResult &Run, bool Cpu, uint32_t Socket, const std::string &Indent) {
  // Gathers zero or more complete lines, each with its own line break, so callers append the
  // result without adding one.
  std::string lines;
  for (const auto &p : Run.plantedRecords) {
    // The socket is compared only for CPU records; for chipset records the Socket argument is
    // ignored, and VekSummary passes 0.
    if (p.fate == "never-read" && p.cpu == Cpu && (!Cpu || p.socket == Socket)) {
      lines += Indent + p.record + ": planted, never read: still in the hardware\n";
    }
  }
  return lines;
}

}  // namespace

namespace {

// The report, written through Out: a JsonWriter for its text, a JsonTreeWriter for its tree.
// The members of Appended (an object) follow the run's.
template <typename Out>
void WriteReport(Out &W, const sim::RunResult &Run, const std::string &Source, const std::string &Description,
                 const nlohmann::ordered_json *Appended) {
  // Both writers take the same sequence of calls, so the tree and the text have the same members
  // in the same order. Each Begin below needs its End, and each nested container inside an object
  // needs a Key first.
  W.BeginObject();
  W.Member("format", 1);
  W.Member("scenario", Source);
  W.Member("description", Description);
  W.Key("status");
  W.BeginObject();
  W.Member("name", StatusText(Run.status));
  W.Member("value", Hex(Run.status));
  W.EndObject();

  W.Key("log");
  W.BeginArray();
  for (const auto &line : Run.log) {
    W.BeginObject();
    W.Member("level", Hex(line.level));
    W.Member("levelName", LevelName(line.level));
    W.Member("module", line.module);
    W.Member("text", line.text);
    W.EndObject();
  }
  W.EndArray();
  W.Key("assertions");
  W.BeginArray();
  for (const auto &a : Run.assertions) {
    W.BeginObject();
    W.Member("file", a.file);
    W.Member("line", a.line);
    W.Member("expression", a.expression);
    W.Member("module", a.module);
    W.EndObject();
  }
  W.EndArray();
  W.Key("pmc");
  W.BeginArray();
  for (const auto &t : Run.pmc) {
    const auto name = PmcSubCommandName(t.subCommand);
    W.BeginObject();
    W.Member("subCommand", t.subCommand);
    // An unknown sub-command gets an empty name, so the member is present in every item.
    W.Member("subCommandName", name ? *name : std::string());
    W.Member("commandWord", Hex(t.commandWord));
    W.Key("writeBuffer");
    HexList(W, t.writeBuffer);
    W.Member("statusReads", t.statusReads);
    W.Member("lastStatus", Hex(t.lastStatus));
    W.Member("status", t.status);
    // The reply words below are written whether or not this is true, so a reader must check it
    // before relying on them.
    W.Member("replyRead", t.replyRead);
    W.Key("reply");
    HexList(W, t.reply);
    W.EndObject();
  }
  W.EndArray();
  W.Key("findings");
  W.BeginArray();
  for (const auto &f : Run.findings) {
    W.BeginObject();
    W.Member("kind", f.kind);
    W.Member("detail", f.detail);
    // Optional: a finding without a range has no such member, rather than a null one.
    if (f.range) {
      W.Key("range");
      W.BeginObject();
      W.Member("first", Hex(f.range->first));
      W.Member("count", f.range->count);
      W.Member("stride", f.range->stride);
      W.EndObject();
    }
    W.EndObject();
  }
  W.EndArray();

  W.Key("installedProtocols");
  W.BeginArray();
  for (const auto &p : Run.installedProtocols) {
    W.BeginObject();
    W.Member("name", p.name);
    W.Member("guid", p.guid);
    W.Member("handle", Hex(p.handle));
    W.Member("interface", Hex(p.interface));
    W.Member("byDriver", p.byDriver);
    W.EndObject();
  }
  W.EndArray();
  W.Key("recordRegions");
  W.BeginArray();
  for (const auto &view : Run.recordRegions) {
    W.BeginObject();
    W.Member("name", view.name);
    W.Member("installed", view.installed);
    W.Member("locateStatus", view.locateStatus);
    W.Member("interface", Hex(view.interface));
    W.Key("entries");
    W.BeginArray();
    for (const auto &e : view.entries) {
      // Unused entries are dropped, so an item's position is not its entry number. With entries 0
      // and 3 in use the array has two items, and their index members say 0 and 3.
      if (e.bufferAddress == 0) continue;
      W.BeginObject();
      W.Member("index", e.index);
      // Socket and entry appear only where the index maps to them; other protocols' items carry
      // the index alone.
      if (const auto place = sim::CpuSocketAndEntry(view.name, e.index)) {
        W.Member("socket", place->first);
        W.Member("entry", place->second);
      }
      W.Member("bufferAddress", Hex(e.bufferAddress));
      W.Member("bufferSize", e.bufferSize);
      // Empty when the bytes were not read. The entry is still listed, as its address and size are
      // known.
      W.Member("sha256", e.sha256);
      if (!e.record.empty()) W.Member("record", e.record);
      W.EndObject();
    }
    W.EndArray();
    W.EndObject();
  }
  W.EndArray();
  W.Key("trelm");
  W.BeginArray();
  for (const auto &t : Run.trelm) {
    W.BeginObject();
    W.Member("socket", t.socket);
    W.Key("before");
    Registers(W, t.before);
    W.Key("after");
    Registers(W, t.after);
    // The offset decides for the whole block: without it, the before and after words are left out
    // too.
    if (t.watcherOffset) {
      W.Key("watcherCfgBlk");
      W.BeginObject();
      W.Member("windowOffset", Hex(*t.watcherOffset));
      W.Key("before");
      HexList(W, t.watcherBefore);
      W.Key("after");
      HexList(W, t.watcherAfter);
      W.EndObject();
    }
    W.Member("records", t.records);
    W.Key("crashLog");
    CrashLog(W, t.state);
    W.EndObject();
  }
  W.EndArray();
  const sim::VekView &vek = Run.vek;
  W.Key("vek");
  W.BeginObject();
  // The raw header is given next to the fields decoded from it below, so a reader can check them
  // or see bits that are not decoded.
  W.Member("header", Hex(vek.header));
  W.Member("crashlogCapability", (vek.header & kCrashlogCapability) != 0);
  W.Member("reArmSupported", (vek.header & kReArmSupported) != 0);
  W.Member("crashLogDisabled", (vek.header & kCrashLogDisabled) != 0);
  W.Member("descriptorTableOffset", Hex(vek.header >> kTableOffsetShift));
  W.Key("ssramFunction");
  W.BeginObject();
  // The register values below are written even when this is false, so they have to be read
  // together with it.
  W.Member("present", vek.functionPresent);
  W.Key("before");
  Registers(W, vek.before);
  W.Key("after");
  Registers(W, vek.after);
  W.EndObject();
  W.Member("records", vek.records);
  W.Key("crashLog");
  CrashLog(W, vek.state);
  W.EndObject();
  W.Key("plantedRecords");
  W.BeginArray();
  for (const auto &p : Run.plantedRecords) {
    W.BeginObject();
    W.Member("record", p.record);
    // CPU records are located by socket and entry, chipset records by region; a reader can tell
    // the two apart by which members are there.
    if (p.cpu) {
      W.Member("socket", p.socket);
      W.Member("entry", p.entry);
    } else {
      W.Member("region", p.region);
    }
    W.Member("read", p.read);
    W.Member("inHardware", p.inHardware);
    W.Member("published", p.published);
    W.Member("fate", p.fate);
    W.EndObject();
  }
  W.EndArray();
  W.Key("allocations");
  W.BeginArray();
  for (const auto &a : Run.allocations) {
    W.BeginObject();
    W.Member("address", Hex(a.address));
    W.Member("pages", a.pages);
    W.Member("memoryType", a.memoryType);
    W.Member("pool", a.pool);
    // Written for pool allocations only; page allocations are described by their page count.
    if (a.pool) W.Member("poolSize", a.poolSize);
    W.Member("byDriver", a.byDriver);
    W.EndObject();
  }
  W.EndArray();
  if (Run.bert) W.Member("bert", BertJson(Run));
  W.Member("tplAtExit", Run.tplAtExit);
  W.Key("accessCounts");
  W.BeginObject();
  // The member names come from the data, so the kinds listed depend on the run.
  for (const auto &[kind, count] : Run.accessCounts) W.Member(kind, count);
  W.EndObject();
  W.Key("modelledTime");
  W.BeginObject();
  W.Member("nanoseconds", Run.modelledNanoseconds);
  W.Member("tscTicks", Run.tscTicks);
  // Held in a named variable because items() only refers to the document; a temporary could be
  // gone before the loop reads it. Its members join the two above in the same object.
  const nlohmann::ordered_json time = TimeJson(Run.time);
  for (const auto &[key, value] : time.items()) W.Member(key, value);
  W.EndObject();

  W.Key("trace");
  W.BeginArray();
  for (const auto &e : Run.trace) {
    W.BeginObject();
    W.Member("kind", e.kind);
    W.Member("address", Hex(e.address));
    W.Member("value", Hex(e.value));
    W.Member("width", e.width);
    // This and the members after it are written only when they differ from their usual value,
    // which keeps a long trace small. A reader must take a missing repeat or group as 1, a missing
    // stride as 0, missing arvex words as zeros and a missing detail as empty.
    if (e.repeat != 1) W.Member("repeat", e.repeat);
    if (e.group != 1) W.Member("group", e.group);
    if (e.stride != 0) W.Member("stride", e.stride);
    if (e.arvex != std::array<uint32_t, 4>{}) {
      W.Key("arvex");
      HexList(W, e.arvex);
    }
    if (!e.detail.empty()) W.Member("detail", e.detail);
    W.EndObject();
  }
  W.EndArray();
  // The appended members go in before the closing brace, so they are top-level members like the
  // run's. Their names must differ from the ones above: the text writer does not look for
  // duplicates and would write both.
  if (Appended != nullptr) {
    for (const auto &[key, value] : Appended->items()) W.Member(key, value);
  }
  W.EndObject();
}

}  // namespace

nlohmann::ordered_json ReportJson(const sim::RunResult &Run, const std::string &Source,
                                  const std::string &Description) {
  // Builds the document as nodes for callers that want to go on working with it; nothing is
  // appended here.
  JsonTreeWriter tree;
  WriteReport(tree, Run, Source, Description, nullptr);
  return tree.Take();
}

std::string ReportText(const sim::RunResult &Run, const std::string &Source, const std::string &Description,
                       const nlohmann::ordered_json &Appended) {
  std::string text;
  // A starting capacity that spares the first regrowths; a longer report still grows the string as
  // needed.
  text.reserve(16384);
  // The writer keeps a reference to text, so text must outlive it and must not be changed by
  // others while the document is being written.
  JsonWriter writer(text);
  // Anything but an object, such as a null document, has no named members to add and is passed as
  // absent.
  WriteReport(writer, Run, Source, Description, Appended.is_object() ? &Appended : nullptr);
  // Goes to the string directly once the document is closed. The overload that takes a finished
  // tree ends its text the same way.
  text += '\n';
  return text;
}

std::string RecordRegionSummary(const sim::RunResult &Run) {
  std::ostringstream out;
  out << "Record regions, as a later boot component finds them:\n";
  for (const auto &view : Run.recordRegions) {
    out << "  " << view.name << ": ";
    // The status from the lookup takes the place of the entry list, which is not printed for a
    // protocol that is not installed.
    if (!view.installed) {
      out << "not installed (" << view.locateStatus << ")\n";
      continue;
    }
    // Collected first because the count is printed before the entries. The pointers refer into
    // Run, which stays unchanged throughout.
    std::vector<const sim::RecordRegionEntry *> used;
    for (const auto &e : view.entries) {
      if (e.bufferAddress != 0) used.push_back(&e);
    }
    out << "installed at " << Hex(view.interface) << ", " << used.size() << " of " << view.entries.size()
        << " entries in use\n";
    for (const auto *e : used) {
      // Cuts the protocol name and the one character after it from the entry's name, since the
      // line above already shows the protocol. This relies on RecordRegionEntryName starting with
      // that name.
      out << "    " << sim::RecordRegionEntryName(view.name, e->index).substr(view.name.size() + 1) << ": "
          << Hex(e->bufferAddress) << ", " << e->bufferSize << (e->bufferSize == 1 ? " byte" : " bytes")
          << ", sha256 " << (e->sha256.empty() ? "not read (outside its allocation)" : e->sha256)
          << RecordPhrase(e->record) << '\n';
    }
  }
  return out.str();
}

std::string TrelmSummary(const sim::RunResult &Run) {
  std::ostringstream out;
  out << "Trelm functions:" << (Run.trelm.empty() ? " none" : "") << '\n';
  for (const auto &t : Run.trelm) {
    // The conversion makes the socket print as a number even if its type is a one-byte integer,
    // which a stream would print as a character.
    out << "  socket " << unsigned{t.socket} << ": StatusCommand "
        << Change(t.before.statusCommand, t.after.statusCommand) << ", Bar0 "
        << Change(t.before.bar0, t.after.bar0) << ", Bar1 " << Change(t.before.bar1, t.after.bar1)
        << ", CrashlogCtrl " << Change(t.before.crashlogCtrl, t.after.crashlogCtrl) << ", CrashlogFlags "
        << Change(t.before.crashlogFlags, t.after.crashlogFlags) << '\n';
    if (t.watcherOffset) {
      // Shows only the first two words before and after; the JSON report lists the whole arrays.
      out << "    WatcherCfgBlk at window offset " << Hex(*t.watcherOffset) << ": Data64[0] "
          << Change(t.watcherBefore[0], t.watcherAfter[0]) << ", Data64[1] "
          << Change(t.watcherBefore[1], t.watcherAfter[1]) << '\n';
    }
    out << "    " << CrashLogLine(t.records, t.state) << '\n';
    // Adds nothing when each of this socket's planted records was read.
    out << NeverReadLines(Run, true, t.socket, "    ");
  }
  return out.str();
}

std::string VekSummary(const sim::RunResult &Run) {
  const sim::VekView &v = Run.vek;
  std::ostringstream out;
  out << "Chipset crash log: discovery header " << Hex(v.header);
  // Without the capability bit, the other header fields are not interpreted here, though the raw
  // header is still printed.
  if ((v.header & kCrashlogCapability) == 0) {
    out << " (no crash-log feature)";
  } else {
    out << " (" << ((v.header & kCrashLogDisabled) != 0 ? "disabled" : "enabled") << ", re-arm "
        << ((v.header & kReArmSupported) != 0 ? "supported" : "not supported") << ", descriptor table at "
        << Hex(v.header >> kTableOffsetShift) << ")";
  }
  out << '\n';
  // The registers are printed even when the function is absent; the note in brackets tells the
  // reader how to take them.
  out << "  SSRAM function 0:20.2" << (v.functionPresent ? "" : " (absent, or PciConfig DWORDs)")
      << ": VendorId " << Change(v.before.vendorId, v.after.vendorId) << ", Command "
      << Change(v.before.command, v.after.command) << ", Bar0Low "
      << Change(v.before.bar0Low, v.after.bar0Low) << ", Bar0High "
      << Change(v.before.bar0High, v.after.bar0High) << '\n';
  out << "  " << CrashLogLine(v.records, v.state) << '\n';
  out << NeverReadLines(Run, false, 0, "  ");
  return out.str();
}

std::string ReportText(const nlohmann::ordered_json &Report) {
  // The replace handler puts U+FFFD in place of bytes that are not UTF-8; the default handler
  // would throw and lose the whole report.
  return Report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Writes a temporary file beside the target, flushes it and renames it over Path. Until the rename
// a reader sees the old file or none, afterwards the complete new one. A failure at an earlier
// step throws and leaves Path untouched.
void WriteFileAtomically(const std::filesystem::path &Path, std::string_view Contents) {
  // Always throws, so the code after a call to it does not run; the unwinding then lets Cleanup
  // close and remove the temporary file.
  const auto fail = [&](const std::string &What, int Error) {
    throw std::runtime_error("cannot write " + Path.string() + ": " + What + ": " + std::strerror(Error));
  };
  // A bare file name has no parent path, so the current directory is named explicitly.
  const std::filesystem::path directory =
      Path.has_parent_path() ? Path.parent_path() : std::filesystem::path(".");
  // Placed in the target's own directory, because rename cannot move a file across file systems.
  // For out/report.json the pattern is out/.report.json.XXXXXX.
  std::string pattern = (directory / ("." + Path.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the six X characters in place, so it needs a writable buffer ending in a null
  // character.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail("cannot create a temporary file in " + directory.string(), errno);
  const std::string temporary(name.data());
  // Owns the temporary file until the rename hands it over.
  struct Cleanup {
    int fd;
    // Refers to temporary, which is declared before cleanup and so is destroyed after it; the path
    // is still valid when the destructor runs.
    const std::string &path;
    bool keep = false;
    ~Cleanup() {
      // A negative descriptor means the file has already been closed below.
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{fd, temporary};

  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // contents skip it and give an empty file.
  while (done < Contents.size()) {
    const ssize_t n = ::write(fd, Contents.data() + done, Contents.size() - done);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same part is tried
      // again.
      if (errno == EINTR) continue;
      fail("write failed", errno);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file private to its owner; a report is an ordinary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask can only be read by setting it, hence the two umask calls above. A mask of 022 gives
  // mode 0644, as an ordinary file creation would.
  if (::fchmod(fd, 0666 & ~mask) != 0) fail("cannot set the file mode", errno);
  // Comes before the rename, so that the new name is not given to a file whose data could still be
  // lost in a system crash.
  if (::fsync(fd) != 0) fail("fsync failed", errno);
  const int closed = ::close(fd);
  // Cleared before the result is checked: even after a failed close the destructor must not close
  // the number again, as it may by then belong to another file.
  cleanup.fd = -1;
  // Some file systems report a write error only at close, so a failure here still has to stop the
  // rename.
  if (closed != 0) fail("close failed", errno);
  // Replaces an existing file in one step. A symbolic link at Path is itself replaced, and its
  // target is not touched.
  if (::rename(temporary.c_str(), Path.c_str()) != 0) fail("rename failed", errno);
  // The temporary name no longer exists after the rename, so the destructor has nothing left to
  // remove.
  cleanup.keep = true;
}

}  // namespace tollvane::scenario
