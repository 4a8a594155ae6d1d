#include "tools/tollvane-sim/Usage.h"

#include <algorithm>
#include <string_view>

#include "sim/scenario/file/Suggest.h"

namespace tollvane::cli {

const char *const kExitCodesText =
    "Exit codes:\n"
    "  0   done; every expectation met (check); every sweep run passed (sweep)\n"
    "  1   an expectation unmet (check); a sweep run failed (sweep)\n"
    "  2   a scenario or a Boot Error Region file refused\n"
    "  3   the run failed, or an output could not be written\n"
    "  4   real firmware cannot host the scenario (export)\n"
    "  64  bad arguments";

std::vector<std::string> VerbNames(const CLI::App &App) {
  std::vector<std::string> names;
  for (const CLI::App *verb : App.get_subcommands([](const CLI::App *) { return true; })) {
    names.push_back(verb->get_name());
  }
  return names;
}

std::vector<std::string> OptionNames(const CLI::Option &Option) {
  std::vector<std::string> names;
  for (const std::string &name : Option.get_lnames()) names.push_back("--" + name);
  for (const std::string &name : Option.get_snames()) names.push_back("-" + name);
  return names;
}

std::string DidYouMean(const std::string &Name, const std::vector<std::string> &Candidates,
                       const std::string &Otherwise) {
  const std::vector<std::string_view> views(Candidates.begin(), Candidates.end());
  if (const auto best = scenario::ClosestName(Name, views)) return "; did you mean '" + *best + "'?";
  return Otherwise;
}

namespace {

std::string Joined(const std::vector<std::string> &Names) {
  std::string out;
  for (const std::string &name : Names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Every name the options of Command answer to (positionals have none).
std::vector<std::string> OptionNamesOf(const CLI::App &Command) {
  std::vector<std::string> names;
  for (const CLI::Option *option : Command.get_options()) {
    for (std::string &name : OptionNames(*option)) names.push_back(std::move(name));
  }
  return names;
}

// The option an argument names: "--report=x" names "--report".
std::string OptionPart(const std::string &Argument) {
  const auto equals = Argument.find('=');
  return Argument.rfind("--", 0) == 0 && equals != std::string::npos ? Argument.substr(0, equals) : Argument;
}

bool IsOption(const std::string &Argument) { return Argument.size() > 1 && Argument[0] == '-'; }

}  // namespace

std::string UsageError(CLI::App &App, const std::vector<std::string> &Arguments,
                       const CLI::ParseError &Error) {
  const std::vector<CLI::App *> parsed = App.get_subcommands();
  if (parsed.empty()) {
    // The program's own options come before a verb; the first other argument is the verb.
    for (const std::string &argument : Arguments) {
      if (IsOption(argument)) {
        const std::string option = OptionPart(argument);
        return "unknown option '" + option + "'" +
               DidYouMean(option, OptionNamesOf(App),
                          "; the program's options: " + Joined(OptionNamesOf(App))) +
               " (see tollvane-sim --help)";
      }
      const std::vector<std::string> verbs = VerbNames(App);
      if (std::find(verbs.begin(), verbs.end(), argument) == verbs.end()) {
        return "unknown verb '" + argument + "'" +
               DidYouMean(argument, verbs, "; the verbs: " + Joined(verbs)) + " (see tollvane-sim --help)";
      }
    }
    return "a verb is required: " + Joined(VerbNames(App)) + " (see tollvane-sim --help)";
  }
  CLI::App &verb = *parsed.back();
  const std::string help = " (see tollvane-sim help " + verb.get_name() + ")";
  // An option that is not known where it stands (before the verb: the program's; after it: the
  // verb's) is named first, whatever else the parser tripped over: it is usually why the rest
  // went wrong (run --reprot x.json takes x.json for the scenario).
  const std::vector<std::string> programOptions = OptionNamesOf(App);
  const std::vector<std::string> verbOptions = OptionNamesOf(verb);
  bool afterVerb = false;
  for (const std::string &argument : Arguments) {
    if (argument == "--") break;
    if (!IsOption(argument)) {
      afterVerb = afterVerb || argument == verb.get_name();
      continue;
    }
    const std::vector<std::string> &known = afterVerb ? verbOptions : programOptions;
    const std::string option = OptionPart(argument);
    if (std::find(known.begin(), known.end(), option) != known.end()) continue;
    // "-abc" may be short flags run together, which CLI11 takes apart; only a first letter
    // that is no short option makes it unknown.
    if (option.rfind("--", 0) != 0 &&
        std::find(known.begin(), known.end(), option.substr(0, 2)) != known.end()) {
      continue;
    }
    if (!afterVerb) {
      return "unknown option '" + option + "'" +
             DidYouMean(option, known, "; the program's options: " + Joined(known)) +
             " (see tollvane-sim --help)";
    }
    return verb.get_name() + ": unknown option '" + option + "'" +
           DidYouMean(option, known, "; " + verb.get_name() + "'s options: " + Joined(known)) + help;
  }
  return verb.get_name() + ": " + Error.what() + help;
}

}  // namespace tollvane::cli
