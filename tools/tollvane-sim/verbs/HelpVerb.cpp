// help: the program's help, or a verb's, as --help prints them.

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Usage.h"
#include "tools/tollvane-sim/Verbs.h"

namespace tollvane::cli {

namespace {

// Prints help text on standard output, for the whole program or for one named verb. AddHelpVerb
// returns the subcommand with a closure over a shared string; parsing fills that string, so the
// closure must run after it. A name that is not a verb gets an error on standard error and
// kBadArguments.
int HelpCommand(const CLI::App &Program, const std::string &Verb) {
  if (Verb.empty()) {
    // Program.help() would describe the verb parsed, this one: the formatter describes the program.
    std::cout << Program.get_formatter()->make_help(&Program, Program.get_name(), CLI::AppFormatMode::Normal);
  } else {
    const std::vector<std::string> verbs = VerbNames(Program);
    if (std::find(verbs.begin(), verbs.end(), Verb) == verbs.end()) {
      std::string all;
      // The separator is empty only for the first name, so a, b and c become "a, b, c".
      for (const auto &name : verbs) all += (all.empty() ? "" : ", ") + name;
      std::cerr << "tollvane-sim: help: unknown verb '" << Verb << "'"
                << DidYouMean(Verb, verbs, "; the verbs: " + all) << '\n';
      return kBadArguments;
    }
    std::cout << Program.get_subcommand(Verb)->help(Program.get_name());
  }
  // Flushing first lets a failed write show in the stream state tested next.
  std::cout << std::flush;
  return std::cout ? kOk : kRunFailed;
}

}  // namespace

Verb AddHelpVerb(CLI::App &App) {
  const auto verb = std::make_shared<std::string>();
  auto *help = App.add_subcommand("help", "Print the help of VERB, or of the program when none is given");
  help->add_option("VERB", *verb, "The verb to explain")->type_name("VERB");
  // The closure keeps this raw pointer, so App must outlive it.
  const CLI::App *program = &App;
  return {help, [program, verb] { return HelpCommand(*program, *verb); }};
}

}  // namespace tollvane::cli
