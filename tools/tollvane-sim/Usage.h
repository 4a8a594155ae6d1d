// What the program says about a command line it cannot use: the verb or option it does not
// know, with the known one closest to it (the same edit distance the scenario loader suggests
// keys by), and where to read more.

#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tollvane::cli {

/// The exit codes, as the help's closing text lists them.
extern const char *const kExitCodesText;

/// The names of App's verbs, in declaration order.
std::vector<std::string> VerbNames(const CLI::App &App);

/// The names an option answers to ("--report", "-h", "--help"), long ones first.
std::vector<std::string> OptionNames(const CLI::Option &Option);

/// "; did you mean 'X'?" for the name of Candidates closest to Name, or Otherwise when none is
/// close enough.
std::string DidYouMean(const std::string &Name, const std::vector<std::string> &Candidates,
                       const std::string &Otherwise);

/// The one-line message (without the program's name) for Arguments (argv without the program),
/// which App refused with Error: an unknown verb, an unknown option of the program or of a verb,
/// or what the parser said, followed by where to read the verb's help.
std::string UsageError(CLI::App &App, const std::vector<std::string> &Arguments,
                       const CLI::ParseError &Error);

}  // namespace tollvane::cli
