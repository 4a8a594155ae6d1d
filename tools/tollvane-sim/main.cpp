// tollvane-sim: runs the driver on the emulated platform a scenario describes.
//
//   tollvane-sim run [SCENARIO] [--report FILE|-] [--dump DIR] [--trace]
//   tollvane-sim check [--show-log] SCENARIO...
//   tollvane-sim export SCENARIO DIR
//   tollvane-sim bert [--json] FILE
//   tollvane-sim sweep SCENARIO...
//
// Exit codes (see docs/report.md): 0 done / all expectations met / every sweep run passed,
// 1 an expectation unmet / a sweep run failed, 2 a scenario or a Boot Error Region file
// refused, 3 the run or the report failed, 4 real firmware cannot host the scenario (export),
// 64 bad arguments. A sweep run that dies of a signal ends the sweep with exit code 1.

#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

#include "Common.h"
#include "Verbs.h"

int main(int argc, char **argv) {
  using namespace tollvane::cli;
  CLI::App app{"Runs the Tollvane driver on an emulated platform described by a scenario file."};
  app.require_subcommand(1);

  const std::vector<Verb> verbs = {AddRunVerb(app), AddCheckVerb(app), AddExportVerb(app), AddBertVerb(app),
                                   AddSweepVerb(app)};

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << "tollvane-sim: " << e.what() << " (see tollvane-sim --help)\n";
    return kBadArguments;
  }

  for (const Verb &verb : verbs) {
    if (verb.command->parsed()) return verb.action();
  }
  return kBadArguments;  // not reached: the parse requires one sub-command
}
