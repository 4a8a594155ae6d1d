// Comparing a run with what its scenario expects.

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <sstream>

#include <re2/re2.h>

#include "sim/scenario/check/Check.h"
#include "sim/scenario/file/Suggest.h"
#include "sim/consumers/RecordRegionConsumer.h"

namespace tollvane::scenario {

namespace {

// A message quoted in an unmet expectation (UnmetExpectation::Text keeps it on one line).
std::string Quote(const std::string &Text) {
  std::string out = "\"";
  for (char c : Text) {
    // A quote inside the text gets a backslash so that it does not look like the end of the
    // message.
    if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A level without a name is shown as a number: 0xAB becomes "level 0xAB". The prefix is a literal,
// so uppercase changes only the digits.
std::string LevelText(uint64_t Level) {
  const std::string name = LevelName(Level);
  if (!name.empty()) return name;
  std::ostringstream out;
  out << "level 0x" << std::uppercase << std::hex << Level;
  return out.str();
}

// "the message "..."" or "a message matching /.../"; without the article for "expected no ...".
std::string Describe(const LogLineExpectation &Line, bool Article = true) {
  std::string text = Line.isPattern
                         ? std::string(Article ? "a " : "") + "message matching /" + Line.text + "/"
                         : std::string(Article ? "the " : "") + "message " + Quote(Line.text);
  if (Line.level) text += " at " + LevelText(*Line.level);
  return text;
}

using sim::Hex;

std::string SubCommandText(uint8_t Sub) {
  auto name = PmcSubCommandName(Sub);
  // An unnamed sub-command is shown in decimal; std::to_string promotes the byte to an integer, so
  // it is not printed as a character.
  return name ? *name : std::to_string(Sub);
}

std::string TransactionText(const sim::PmcTransaction &T) {
  return SubCommandText(T.subCommand) + " " + T.status + " after " + std::to_string(T.statusReads) +
         " status reads";
}

std::string AssertionText(const sim::AssertionReport &A) {
  return A.file + ":" + std::to_string(A.line) + ": " + Quote(A.expression);
}

bool AssertionMatches(const AssertionExpectation &E, const sim::AssertionReport &A) {
  // The expression must be equal in full, while file and line count only when the scenario gives
  // them.
  return E.expression == A.expression && (!E.file || *E.file == A.file) && (!E.line || *E.line == A.line);
}

// Collects differences between one run and the expectations. A failed check adds to unmet_ and the
// rest go on, so one pass reports as much as it can. Methods that dereference an optional of the
// Expectations without testing it (Assertions, Pmc, Findings, Protocols, TplAtExit) require the
// caller to have checked that it is set.
class Checker {
 public:
  explicit Checker(const sim::RunResult &Run) : run_(Run) {}

  void Unmet(const Location &Where, std::string Message) { unmet_.push_back({Where, std::move(Message)}); }

  void Status(const StatusExpectation &E) {
    if (run_.status != E.value) {
      Unmet(E.where, "expected the entry to return " + StatusText(E.value) + ", it returned " +
                         StatusText(run_.status));
    }
  }

  // Matches the expected lines, in order, against a subsequence of the log. Each line takes the
  // earliest message at or after next, which leaves the longest rest for the lines that follow.
  // With the log a, b, c and the lines a, c, both lines match and b stays unmatched, which is an
  // error only under noOtherLog.
  void Log(const Expectations &X) {
    const auto &lines = X.log;
    std::vector<bool> matched(run_.log.size(), false);
    size_t next = 0;                        // first log message the next expected line may match
    std::optional<size_t> lastMatchedLine;  // the expected line that matched last
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto &line = lines[i];
      size_t at = next;
      while (at < run_.log.size() && !LogLineMatches(line, run_.log[at])) ++at;
      if (at < run_.log.size()) {
        matched[at] = true;
        next = at + 1;
        lastMatchedLine = i;
        continue;
      }
      std::string message = "expected " + Describe(line);
      // Looks for the line among the messages already passed, to tell a message in the wrong order
      // from one that is absent.
      size_t earlier = 0;
      while (earlier < next && !LogLineMatches(line, run_.log[earlier])) ++earlier;
      // This case has to come first: until a line has matched, next is 0 and the next - 1 of the
      // other two branches would wrap around.
      if (!lastMatchedLine) {
        message += ", no log message matches";
      } else if (earlier < next) {
        message += " after the message matched by Log[" + std::to_string(*lastMatchedLine) +
                   "] (log message " + std::to_string(next - 1) +
                   "); it appears only before it, as log message " + std::to_string(earlier);
      } else {
        message += " after log message " + std::to_string(next - 1) + " " + Quote(run_.log[next - 1].text) +
                   "; no log message matches";
      }
      message += NearestMessage(line);
      Unmet(line.where, message);
      // Later lines are still checked, from where the log stood.
    }
    // Messages skipped over while searching still have their flag unset, so those between two
    // matches are reported as well as those after the last.
    if (X.noOtherLog) {
      for (size_t i = 0; i < run_.log.size(); ++i) {
        if (!matched[i]) {
          Unmet(X.noOtherLogWhere, "unexpected log message " + std::to_string(i) + " " +
                                       Quote(run_.log[i].text) + " at " + LevelText(run_.log[i].level));
        }
      }
    }
  }

  // Searches the whole log for each line, whatever Log matched, so a message can satisfy an
  // expected line and still break an exclusion.
  void LogExcludes(const std::vector<LogLineExpectation> &Lines) {
    for (const auto &line : Lines) {
      for (size_t i = 0; i < run_.log.size(); ++i) {
        if (LogLineMatches(line, run_.log[i])) {
          Unmet(line.where, "expected no " + Describe(line, false) + ", found log message " +
                                std::to_string(i) + " " + Quote(run_.log[i].text));
          // One report per excluded line is enough, however often the message occurs.
          break;
        }
      }
    }
  }

  // Uses the same ordered search as Log: reports between two matches may be skipped, and a missing
  // one leaves next where it was, so later expectations are still tried. The expected list must be
  // set.
  void Assertions(const Expectations &X) {
    const auto &expected = *X.assertions;
    const auto &seen = run_.assertions;
    size_t next = 0;
    std::vector<bool> used(seen.size(), false);
    for (size_t i = 0; i < expected.size(); ++i) {
      size_t at = next;
      while (at < seen.size() && !AssertionMatches(expected[i], seen[at])) ++at;
      if (at < seen.size()) {
        used[at] = true;
        next = at + 1;
        continue;
      }
      std::string message = "expected the assertion report " + Quote(expected[i].expression);
      if (expected[i].file) message += " in " + *expected[i].file;
      if (expected[i].line) message += " at line " + std::to_string(*expected[i].line);
      if (seen.empty()) {
        message += "; there were no assertion reports";
      } else {
        message += next > 0 ? " after report " + std::to_string(next - 1) : std::string();
        message += "; reports were:";
        // Appended, not a literal put in front of a temporary: GCC 12 at -O3 warns (-Wrestrict)
        // on the insert that operator+ makes of that, a false positive inside libstdc++.
        for (const auto &a : seen) message.append(" ").append(AssertionText(a)).append(";");
        // Drops the semicolon after the last report. There is one, since this branch runs only
        // when seen is not empty.
        message.pop_back();
      }
      Unmet(expected[i].where, message);
    }
    if (X.noOtherAssertions) {
      for (size_t i = 0; i < seen.size(); ++i) {
        if (!used[i]) {
          Unmet(X.noOtherAssertionsWhere, "unexpected assertion report " + AssertionText(seen[i]));
        }
      }
    }
  }

  // Compares transactions strictly by position, unlike Log, which may skip messages. A transaction
  // the driver leaves out therefore shifts all later ones, and each is compared with its
  // neighbour's expectation. The differences of one transaction are gathered into a single
  // message.
  void Pmc(const Expectations &X) {
    const auto &expected = *X.pmc;
    const auto &seen = run_.pmc;
    const size_t common = std::min(expected.size(), seen.size());
    for (size_t i = 0; i < common; ++i) {
      const auto &e = expected[i];
      const auto &t = seen[i];
      std::vector<std::string> wrong;
      if (e.subCommand && *e.subCommand != t.subCommand) {
        wrong.push_back("sub-command " + SubCommandText(t.subCommand) + " instead of " +
                        SubCommandText(*e.subCommand));
      }
      // The run holds the status as text, so the expected value is converted by StatusText before
      // the two are compared.
      if (e.status && StatusText(*e.status) != t.status) {
        wrong.push_back("status " + t.status + " instead of " + StatusText(*e.status));
      }
      if (e.statusReads && *e.statusReads != t.statusReads) {
        wrong.push_back(std::to_string(t.statusReads) + " status reads instead of " +
                        std::to_string(*e.statusReads));
      }
      if (e.writeBuffer && *e.writeBuffer != t.writeBuffer) {
        std::string got;
        for (uint32_t w : t.writeBuffer) got += (got.empty() ? "" : ", ") + Hex(w);
        wrong.push_back("write buffer [" + got + "]");
      }
      if (e.replyRead && *e.replyRead != t.replyRead) {
        wrong.push_back(t.replyRead ? "the reply was read" : "the reply was not read");
      }
      if (!wrong.empty()) {
        std::string message = "PMC transaction " + std::to_string(i) + ":";
        for (const auto &w : wrong) message += " " + w + ";";
        message.pop_back();
        Unmet(e.where, message);
      }
    }
    // At most one of these two loops does anything, since common is the smaller size. With three
    // expected and two sent, common is 2 and transaction 2 is reported as missing.
    for (size_t i = common; i < expected.size(); ++i) {
      Unmet(expected[i].where,
            "expected PMC transaction " + std::to_string(i) +
                (expected[i].subCommand ? " (" + SubCommandText(*expected[i].subCommand) + ")"
                                        : std::string()) +
                ", the driver sent only " + std::to_string(seen.size()));
    }
    for (size_t i = common; i < seen.size(); ++i) {
      Unmet(X.pmcWhere, "unexpected PMC transaction " + std::to_string(i) + ": " + TransactionText(seen[i]));
    }
  }

  // Compares kinds as a set, so neither order nor the number of findings of a kind matters. A list
  // that is set but empty makes each finding's kind unexpected.
  void Findings(const Expectations &X) {
    const auto &expected = *X.findings;
    std::set<std::string> listed(expected.begin(), expected.end());
    for (const auto &kind : listed) {
      const bool found = std::any_of(run_.findings.begin(), run_.findings.end(),
                                     [&](const sim::Finding &F) { return F.kind == kind; });
      if (!found) Unmet(X.findingsWhere, "expected a finding of kind '" + kind + "', there was none");
    }
    for (const auto &f : run_.findings) {
      if (listed.count(f.kind) == 0) {
        Unmet(X.findingsWhere, "unexpected finding " + f.kind + ": " + f.detail);
        listed.insert(f.kind);  // one report per kind
      }
    }
  }

  void Counts(const std::vector<CountExpectation> &Counts) {
    for (const auto &c : Counts) {
      auto it = run_.accessCounts.find(c.kind);
      // A kind missing from the map counts as 0, so a scenario can demand that a kind of access
      // did not happen.
      const uint64_t seen = it == run_.accessCounts.end() ? 0 : it->second;
      if (seen != c.count) {
        Unmet(c.where, "expected " + std::to_string(c.count) + " accesses of kind '" + c.kind +
                           "', the run made " + std::to_string(seen));
      }
    }
  }

  // Protocols installed by anything other than the driver are left out. The names are compared as
  // vectors, so order and duplicates matter.
  void Protocols(const Expectations &X) {
    std::vector<std::string> seen;
    for (const auto &p : run_.installedProtocols) {
      if (p.byDriver) seen.push_back(p.name);
    }
    if (seen != *X.protocols) {
      const auto list = [](const std::vector<std::string> &Names) {
        // Both returns must have the same type for the lambda's return type to be deduced, hence
        // the explicit std::string.
        if (Names.empty()) return std::string("none");
        std::string out;
        for (const auto &n : Names) out += (out.empty() ? "" : ", ") + n;
        return out;
      };
      Unmet(X.protocolsWhere,
            "expected the driver to install " + list(*X.protocols) + "; it installed " + list(seen));
    }
  }

  void TplAtExit(const Expectations &X) {
    if (run_.tplAtExit != *X.tplAtExit) {
      Unmet(X.tplAtExitWhere, "expected TPL " + std::to_string(*X.tplAtExit) + " at exit, it was " +
                                  std::to_string(run_.tplAtExit));
    }
  }

  // Checks what the consumer found under one protocol name: first whether it is installed, then
  // each listed entry, then, if asked, that no other entry holds a copy.
  void RecordRegions(const RecordRegionsExpectation &X, const std::string &Protocol) {
    const sim::RecordRegionView *view = nullptr;
    for (const auto &v : run_.recordRegions) {
      if (v.name == Protocol) view = &v;
    }
    // True implies that view is not null. The code below relies on this wherever it dereferences
    // view after testing installed.
    const bool installed = view != nullptr && view->installed;
    const std::string lookup =
        view == nullptr ? "it was not looked up" : "its lookup returned " + view->locateStatus;
    if (X.installed && *X.installed != installed) {
      Unmet(X.installedWhere, *X.installed ? "expected the consumer to find " + Protocol + "; " + lookup
                                           : "expected the consumer to find no " + Protocol +
                                                 ", it is installed at " + Hex(view->interface));
    }
    std::set<uint32_t> named;
    for (const auto &e : X.entries) {
      // Noted before any check, so an entry that fails below is not reported a second time as an
      // unexpected copy.
      named.insert(e.index);
      const std::string name = sim::RecordRegionEntryName(Protocol, e.index);
      // The test of installed has to stay first, because view may be null when it is false.
      if (!installed || e.index >= view->entries.size()) {
        Unmet(e.where, "expected " + name + (e.empty ? " to be empty" : " to hold a copy") +
                           ", but the consumer finds no " + Protocol + " (" + lookup + ")");
        continue;
      }
      const sim::RecordRegionEntry &entry = view->entries[e.index];
      if (e.empty) {
        // A buffer address of 0 is what marks an entry as empty; its size is not consulted.
        if (entry.bufferAddress != 0)
          Unmet(e.where, "expected " + name + " to be empty, it holds " + Copy(entry));
        continue;
      }
      if (entry.bufferAddress == 0) {
        Unmet(e.where, "expected " + name + " to hold a copy, it is empty");
        continue;
      }
      if (e.size && *e.size != entry.bufferSize) {
        Unmet(e.where, "expected " + name + " to have BufferSize " + Hex(*e.size) + ", it has " +
                           Hex(entry.bufferSize));
      }
      // An empty hash means the copy's content was not read. Expectations on the hash or the bytes
      // then fail with that reason instead of a comparison with nothing.
      const bool read = !entry.sha256.empty();
      const std::string unread = ", but its copy was not read: it does not lie inside one allocation";
      if (e.sha256 && (!read || *e.sha256 != entry.sha256)) {
        Unmet(e.where, "expected the copy of " + name + " to have SHA-256 " + *e.sha256 +
                           (read ? ", it has " + entry.sha256 : unread));
      }
      if (e.bytes && (!read || *e.bytes != entry.bytes)) {
        Unmet(e.bytesWhere, "expected the copy of " + name + " to be the " + Bytes(e.bytes->size()) +
                                " given" + (read ? BytesDiffer(*e.bytes, entry.bytes) : unread));
      }
    }
    // Without an installed protocol there is no entry list to walk, and view may be null.
    if (X.noOtherEntries && installed) {
      for (const auto &entry : view->entries) {
        if (entry.bufferAddress != 0 && named.count(entry.index) == 0) {
          Unmet(
              X.noOtherEntriesWhere,
              "unexpected copy in " + sim::RecordRegionEntryName(Protocol, entry.index) + ": " + Copy(entry));
        }
      }
    }
  }

  void Csrs(const std::vector<CsrExpectation> &Csrs) {
    for (const auto &c : Csrs) {
      const std::string what = "expected socket " + std::to_string(c.socket) + "'s register " +
                               Hex(c.identifier) + " to hold " + Hex(c.value) + " after the run";
      const auto socket = run_.csrs.find(c.socket);
      // A socket the run does not know and a register the socket lacks both give no value, which
      // keeps them apart from a register that holds 0.
      const auto value =
          socket == run_.csrs.end() ? std::nullopt : sim::CsrValue(socket->second, c.identifier);
      if (!value) {
        Unmet(c.where, what + "; the socket has no such register");
      } else if (*value != c.value) {
        Unmet(c.where, what + ", it holds " + Hex(*value));
      }
    }
  }

  // Moves the collected list out, so it is meant as the last call on the checker.
  std::vector<UnmetExpectation> Take() { return std::move(unmet_); }

 private:
  // For an exact text that did not match: the log message that comes closest, if any is close,
  // since a near miss is usually a typo in one of the two.
  std::string NearestMessage(const LogLineExpectation &Line) const {
    // Tries the same line at any level first. This is the one hint that also works for a pattern,
    // so it comes before patterns are turned away. The later hints go from the narrowest
    // difference to the loosest, and the first that fits is returned.
    if (Line.level) {
      LogLineExpectation anyLevel = Line;
      anyLevel.level.reset();
      for (const auto &m : run_.log) {
        if (LogLineMatches(anyLevel, m)) {
          return " (the log has " + Quote(m.text) + " at " + LevelText(m.level) + ")";
        }
      }
    }
    if (Line.isPattern) return {};
    std::string want = Line.text;
    // One final line break is removed here and from each message below, so that texts differing in
    // nothing else compare equal. That happens when the scenario has "done\n" and the log has
    // "done": LogLineMatches accepts the reverse but not this.
    if (!want.empty() && want.back() == '\n') want.pop_back();
    for (const auto &m : run_.log) {
      if (LogLineMatches(Line, m)) continue;  // matched, only in the wrong place
      std::string text = m.text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text == want) {
        return " (the log has " + Quote(m.text) + ", which differs in its final line break)";
      }
    }
    const std::string spaced = SpacesFolded(want);
    for (const auto &m : run_.log) {
      if (!LogLineMatches(Line, m) && SpacesFolded(m.text) == spaced) {
        return " (the log has " + Quote(m.text) + ", which differs only in white space)";
      }
    }
    // Otherwise the message closest by edit distance, if it is as close as a mistyped key would
    // be; long texts are not compared, which bounds the cost of a failing check.
    if (want.size() > kMaxComparedMessageBytes) return {};
    const sim::LogLine *closest = nullptr;
    size_t closestDistance = 0;
    for (const auto &m : run_.log) {
      std::string_view text = m.text;
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      // The difference in length is the least number of edits that could turn one text into the
      // other. Texts of 10 and 30 characters are at least 20 apart, so such a pair can be dropped
      // without computing the distance.
      const size_t apart = std::max(text.size(), want.size()) - std::min(text.size(), want.size());
      if (text.size() > kMaxComparedMessageBytes || !CloseEnough(apart, want) || LogLineMatches(Line, m))
        continue;
      // Only a message closer than the closest so far can take its place, so the distance is
      // computed no further than that.
      if (closest != nullptr && closestDistance == 0) break;
      // The break above ensures that closestDistance is at least 1 here, so the subtraction cannot
      // wrap. With a closest distance of 3 the search goes no further than 2, and among equally
      // close messages the earliest is kept.
      const size_t limit =
          closest == nullptr ? SuggestionLimit(want) : std::min(SuggestionLimit(want), closestDistance - 1);
      const size_t d = EditDistanceAtMost(want, text, limit);
      if (CloseEnough(d, want) && (closest == nullptr || d < closestDistance)) {
        closest = &m;
        closestDistance = d;
      }
    }
    if (closest == nullptr) return {};
    return " (the closest log message is " + Quote(closest->text) + ")";
  }

  // Text with every run of white space made one space and none at either end.
  static std::string SpacesFolded(std::string_view Text) {
    std::string out;
    bool space = false;
    for (char c : Text) {
      // The cast is needed because std::isspace is undefined for negative values, which a plain
      // char can have for bytes above 0x7F.
      if (std::isspace(static_cast<unsigned char>(c))) {
        space = true;
        continue;
      }
      // The space is written only once another character follows, which leaves none at the end;
      // the test of out leaves none at the start. " a \t b\n" becomes "a b".
      if (space && !out.empty()) out += ' ';
      space = false;
      out += c;
    }
    return out;
  }

  /// The longest message a near miss is looked for by edit distance.
  static constexpr size_t kMaxComparedMessageBytes = 512;

  static std::string Bytes(size_t Count) { return std::to_string(Count) + (Count == 1 ? " byte" : " bytes"); }

  static std::string Copy(const sim::RecordRegionEntry &Entry) {
    return "a copy of " + Bytes(Entry.bufferSize) + " at " + Hex(Entry.bufferAddress);
  }

  // How the copy's bytes differ from the expected ones: the first byte that differs, and the
  // lengths when they differ.
  static std::string BytesDiffer(const std::vector<uint8_t> &Expected, const std::vector<uint8_t> &Copy) {
    // std::mismatch with three iterators reads as many bytes from the second range as the first
    // has, so the comparison is limited to the shorter length.
    const size_t common = std::min(Expected.size(), Copy.size());
    const auto differ =
        std::mismatch(Expected.begin(), Expected.begin() + static_cast<ptrdiff_t>(common), Copy.begin());
    std::string text;
    // Reaching the end of the common part means the shorter sequence is a prefix of the longer,
    // and only the lengths are left to report. For 01 02 03 against 01 05, byte 1 is named first
    // and then the copy's length of 2.
    if (differ.first != Expected.begin() + static_cast<ptrdiff_t>(common)) {
      const size_t at = static_cast<size_t>(differ.first - Expected.begin());
      text = "; byte " + Hex(at) + " is " + Hex(*differ.second) + ", expected " + Hex(*differ.first);
    }
    if (Expected.size() != Copy.size()) {
      text += (text.empty() ? "; the copy is " : ", and the copy is ") + Bytes(Copy.size()) + " long";
    }
    return text;
  }

  // Held by reference, so the run must outlive the checker.
  const sim::RunResult &run_;
  std::vector<UnmetExpectation> unmet_;
};

}  // namespace

std::string UnmetExpectation::Text(const std::string &Source) const {
  // Quoted texts and patterns come from the scenario and the log: one line whatever they hold.
  return OneLine(Source + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " +
                 where.keyPath + ": " + message);
}

bool LogLineMatches(const LogLineExpectation &Expected, const std::string &Text) {
  // The pattern may match anywhere in the message unless it carries its own anchors. The pointer
  // must be set whenever isPattern is.
  if (Expected.isPattern) return re2::RE2::PartialMatch(Text, *Expected.pattern);
  // An expected text that ends in a line break is compared exactly. Without one, a single final
  // line break in the message is ignored, so "done" matches both "done" and "done\n".
  if (!Expected.text.empty() && Expected.text.back() == '\n') return Text == Expected.text;
  if (!Text.empty() && Text.back() == '\n') return Text.compare(0, Text.size() - 1, Expected.text) == 0;
  return Text == Expected.text;
}

bool LogLineMatches(const LogLineExpectation &Expected, const sim::LogLine &Line) {
  // The level must be equal as a whole value; sharing some bits is not enough.
  return (!Expected.level || *Expected.level == Line.level) && LogLineMatches(Expected, Line.text);
}

// Runs the checks in a fixed order, which is also the order of the reported failures. The optional
// parts are tested here because their methods dereference them. The log, count and CSR checks need
// no test, since an empty list gives them nothing to compare.
std::vector<UnmetExpectation> CheckExpectations(const Expectations &Expect, const sim::RunResult &Run) {
  Checker checker(Run);
  if (Expect.status) checker.Status(*Expect.status);
  checker.Log(Expect);
  checker.LogExcludes(Expect.logExcludes);
  if (Expect.assertions) checker.Assertions(Expect);
  if (Expect.pmc) checker.Pmc(Expect);
  if (Expect.findings) checker.Findings(Expect);
  checker.Counts(Expect.counts);
  if (Expect.protocols) checker.Protocols(Expect);
  if (Expect.tplAtExit) checker.TplAtExit(Expect);
  if (Expect.cpuRecordRegions) checker.RecordRegions(*Expect.cpuRecordRegions, "CpuCrashLogRecordRegion");
  if (Expect.vekRecordRegions) checker.RecordRegions(*Expect.vekRecordRegions, "VekCrashLogRecordRegion");
  checker.Csrs(Expect.csrs);
  std::vector<UnmetExpectation> unmet = checker.Take();
  // CheckBert is a free function that appends to a list, so it runs after Take has handed the list
  // over, and its failures come last.
  if (Expect.bert) CheckBert(*Expect.bert, Run, unmet);
  return unmet;
}

}  // namespace tollvane::scenario
