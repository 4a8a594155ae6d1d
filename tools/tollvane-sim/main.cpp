// tollvane-sim: runs the driver on the emulated platform a scenario describes.
//
//   tollvane-sim run [SCENARIO|-] [--report FILE|-] [--dump DIR] [--trace]
//   tollvane-sim check [--show-log] [--junit FILE|-] SCENARIO|DIR|-...
//   tollvane-sim expect [SCENARIO|-]
//   tollvane-sim export SCENARIO DIR
//   tollvane-sim bert [--json] FILE
//   tollvane-sim sweep SCENARIO...
//   tollvane-sim help [VERB]
//   tollvane-sim completion bash
//   tollvane-sim --version
//
// Exit codes (see docs/report.md, and --help): 0 done / all expectations met / every sweep run
// passed, 1 an expectation unmet / a sweep run failed, 2 a scenario or a Boot Error Region file
// refused, 3 the run or an output failed, 4 real firmware cannot host the scenario (export), 64
// bad arguments. A sweep run that dies of a signal ends the sweep with exit code 1.

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/tollvane-sim/Common.h"
#include "TollvaneSimVersion.h"
#include "tools/tollvane-sim/Usage.h"
#include "tools/tollvane-sim/Verbs.h"

int main(int argc, char **argv) {
  using namespace tollvane::cli;
  CLI::App app{"Runs the Tollvane driver on an emulated platform described by a scenario file.",
               "tollvane-sim"};
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", std::string("tollvane-sim ") + TOLLVANE_SIM_VERSION,
                       "Print the program's version (the build's git describe) and exit");
  app.footer(kExitCodesText);

  // help and completion come last: they describe the verbs declared before them.
  const std::vector<Verb> verbs = {AddRunVerb(app),    AddCheckVerb(app),     AddExpectVerb(app),
                                   AddExportVerb(app), AddBertVerb(app),      AddSweepVerb(app),
                                   AddHelpVerb(app),   AddCompletionVerb(app)};

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::cerr << "tollvane-sim: " << UsageError(app, arguments, e) << '\n';
    return kBadArguments;
  }

  for (const Verb &verb : verbs) {
    if (verb.command->parsed()) return verb.action();
  }
  return kBadArguments;  // not reached: the parse requires one verb
}
