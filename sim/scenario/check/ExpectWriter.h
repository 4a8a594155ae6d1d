// An Expect section written from a run: what the run showed, as expectations it meets, for a
// user to paste into the scenario and edit down to what matters.
#pragma once

#include <string>

#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// The `Expect` section, as YAML text starting with "Expect:", that Run meets: the entry's
/// status, every log message by its exact text (line breaks written out), the PMC transactions
/// with their statuses and status reads, what the consumer finds in each record-region protocol
/// (every entry in use with its size and SHA-256, and no other entry in use), the finding kinds
/// (or none), and, when the companion ran, its status and whether it installed a BERT. A message
/// that a text expectation cannot state (over the text limit, or not UTF-8) is left out, with a
/// comment saying so.
std::string WriteExpectSection(const sim::RunResult &Run);

}  // namespace tollvane::scenario
