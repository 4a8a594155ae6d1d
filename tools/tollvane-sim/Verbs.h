// The verbs of tollvane-sim, one file each: every Add*Verb declares its sub-command and options
// on the program's command line and returns what runs when that sub-command was given.

#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace tollvane::cli {

/// A verb on the command line: its sub-command, and the action that runs it once the command
/// line is parsed (the action's result is the program's exit code).
struct Verb {
  CLI::App *command = nullptr;
  std::function<int()> action;
};

/// run: one scenario, its log and summary, and the report and dump it was asked for.
Verb AddRunVerb(CLI::App &App);
/// check: scenarios' Expect sections against their runs.
Verb AddCheckVerb(CLI::App &App);
/// expect: an Expect section that a scenario's run meets.
Verb AddExpectVerb(CLI::App &App);
/// export: the files the UEFI harness needs to play a scenario in real firmware.
Verb AddExportVerb(CLI::App &App);
/// bert: the decoding of a Boot Error Region file.
Verb AddBertVerb(CLI::App &App);
/// sweep: every scenario clean and once per fault point.
Verb AddSweepVerb(CLI::App &App);
/// help: the program's help or a verb's (declared after the other verbs, which it lists).
Verb AddHelpVerb(CLI::App &App);
/// completion: a shell completion script from the verbs and options declared before it.
Verb AddCompletionVerb(CLI::App &App);

/// The bash completion script for App's verbs and options.
std::string BashCompletion(const CLI::App &App);

}  // namespace tollvane::cli
