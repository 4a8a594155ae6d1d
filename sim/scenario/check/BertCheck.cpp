// Comparing the BERT the companion driver left with what the scenario expects.

#include <string>

#include "sim/scenario/check/Check.h"
#include "sim/consumers/Bert.h"

namespace tollvane::scenario {

namespace {

using sim::Hex;

std::string Quote(const std::string &Text) { return "\"" + Text + "\""; }

// Prefers the readable name and falls back to the raw type when the section has no name.
std::string TypeOf(const sim::BertSection &S) { return S.typeName.empty() ? S.type : S.typeName; }

/// How Section differs from Expected, one phrase per field; empty when it matches.
std::string SectionDiffers(const BertSectionExpectation &Expected, const sim::BertSection &Section) {
  std::string wrong;
  // Puts the separator before each phrase but the first, so wrong stays empty until something
  // differs. CheckBert relies on that to tell a match.
  const auto add = [&](const std::string &Phrase) { wrong += (wrong.empty() ? "" : "; ") + Phrase; };
  const std::string type = TypeOf(Section);
  // The scenario may give either the type's name or its raw form, so the section differs only if
  // neither is equal.
  if (Expected.type && *Expected.type != type && *Expected.type != Section.type) {
    add("type " + type + " instead of " + *Expected.type);
  }
  if (Expected.severity && *Expected.severity != Section.severity) {
    add("severity " + sim::SeverityName(Section.severity) + " instead of " +
        sim::SeverityName(*Expected.severity));
  }
  // Compares the section's optional text as a whole: a section without a valid FRU text fails the
  // expectation even when the expected text is empty.
  if (Expected.fruText && Expected.fruText != Section.fruText) {
    add("FRU text " + (Section.fruText ? Quote(*Section.fruText) : std::string("not valid")) +
        " instead of " + Quote(*Expected.fruText));
  }
  if (Expected.length && *Expected.length != Section.length) {
    add("length " + Hex(Section.length) + " instead of " + Hex(*Expected.length));
  }
  if (Expected.sha256 && *Expected.sha256 != Section.sha256) {
    add("SHA-256 " + Section.sha256 + " instead of " + *Expected.sha256);
  }
  if (Expected.flags && *Expected.flags != Section.flags) {
    add("flags " + Hex(Section.flags) + " instead of " + Hex(*Expected.flags));
  }
  return wrong;
}

}  // namespace

// Appends one entry to Unmet per difference and leaves what is already there. A field the scenario
// does not set is not checked.
void CheckBert(const BertExpectation &X, const sim::RunResult &Run, std::vector<UnmetExpectation> &Unmet) {
  const auto unmet = [&](const Location &Where, const std::string &Message) {
    Unmet.push_back({Where, Message});
  };
  if (!Run.bert) {
    if (!X.Empty())
      unmet(X.where, "expected the companion's BERT, but the companion did not run (Bert.Run is false)");
    return;
  }
  const sim::BertView &bert = *Run.bert;
  // Status and installation are judged before the region is looked at, so they are reported even
  // when there is nothing to decode.
  if (X.status && *X.status != bert.status) {
    unmet(X.statusWhere, "expected the companion to return " + StatusText(*X.status) + ", it returned " +
                             StatusText(bert.status));
  }
  if (X.installed && *X.installed != bert.installed) {
    unmet(X.installedWhere,
          *X.installed
              ? "expected a BERT, none was installed (the companion returned " + StatusText(bert.status) + ")"
              : "expected no BERT, one was installed with its region at " + Hex(bert.regionAddress));
  }
  // The remaining checks read the decoded error block. A scenario that sets none of these three
  // fields must not fail because the region is missing or undecodable.
  const bool needsRegion = X.blockStatus || X.severity || X.sections;
  if (!needsRegion) return;
  // Only the first block of the region is compared; it stays null when there is no region or no
  // block.
  const sim::BertBlock *block =
      bert.region && !bert.region->blocks.empty() ? &bert.region->blocks.front() : nullptr;
  if (block == nullptr) {
    // The order picks the earliest cause: without an installed BERT the other reasons say nothing,
    // and a decoding error explains more than an absent region.
    const std::string why = !bert.installed       ? "no BERT was installed"
                            : !bert.error.empty() ? "its region cannot be decoded: " + bert.error
                            : bert.region         ? "its region holds no error record"
                                                  : "its region does not lie inside one allocation";
    unmet(X.where, "expected the BERT's error records, but " + why);
    return;
  }
  if (X.blockStatus && *X.blockStatus != block->blockStatus) {
    unmet(X.blockStatusWhere,
          "expected Block Status " + Hex(*X.blockStatus) + ", the block has " + Hex(block->blockStatus));
  }
  if (X.severity && *X.severity != block->errorSeverity) {
    unmet(X.severityWhere, "expected the block's severity " + sim::SeverityName(*X.severity) + ", it is " +
                               sim::SeverityName(block->errorSeverity));
  }
  // Unset sections are not checked, while a list that is set but empty makes each section of the
  // block unexpected.
  if (!X.sections) return;
  const auto &expected = *X.sections;
  const auto &seen = block->sections;
  // Sections are paired by index with no attempt to realign them, so one missing at the front
  // shows up as differences in those after it. With three expected and two seen, index 2 is
  // reported as missing.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i >= seen.size()) {
      unmet(expected[i].where,
            "expected section " + std::to_string(i) + ", the block has only " + std::to_string(seen.size()));
      continue;
    }
    const std::string wrong = SectionDiffers(expected[i], seen[i]);
    if (!wrong.empty()) unmet(expected[i].where, "section " + std::to_string(i) + ": " + wrong);
  }
  // Surplus sections have no expectation of their own, so they are reported at the place of the
  // whole list. The loop does nothing when the block has no more sections than expected.
  for (size_t i = expected.size(); i < seen.size(); ++i) {
    unmet(X.sectionsWhere, "unexpected section " + std::to_string(i) + ": " + TypeOf(seen[i]) + ", " +
                               (seen[i].fruText ? Quote(*seen[i].fruText) + ", " : std::string()) +
                               Hex(seen[i].length) + " bytes");
  }
}

}  // namespace tollvane::scenario
