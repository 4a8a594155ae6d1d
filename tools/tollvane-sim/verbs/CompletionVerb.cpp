// completion: a shell completion script generated from the verbs and options the program
// declares, so it never falls behind them.

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Usage.h"
#include "tools/tollvane-sim/Verbs.h"

namespace tollvane::cli {

namespace {

// What completes the value of an option or positional: file names, directory names, the verbs
// or the shells this verb writes scripts for.
std::string ValueCompletion(const CLI::Option &Option, const std::string &Verbs) {
  // CLI11's type name can carry validator descriptions after the type itself, so the tests look
  // for a substring. The first match wins, and a type that matches none completes as file names.
  // The result is bash code pasted into a case arm of the script.
  const std::string type = Option.get_type_name();
  if (type.find("DIR") != std::string::npos) return "_tollvane_sim_reply -d";
  if (type.find("VERB") != std::string::npos) return "_tollvane_sim_reply -W '" + Verbs + "'";
  if (type.find("SHELL") != std::string::npos) return "_tollvane_sim_reply -W 'bash'";
  return "_tollvane_sim_reply -f";
}

// Flags take no items, so their maximum is 0 and they get no arm on the previous word.
bool TakesValue(const CLI::Option &Option) { return Option.get_items_expected_max() > 0; }

std::string Words(const std::vector<std::string> &Names) {
  std::string out;
  for (const std::string &name : Names) out += (out.empty() ? "" : " ") + name;
  return out;
}

}  // namespace

// The script is built in three parts: a fixed head that finds the verb, one case arm per verb, and
// the closing registration. Names go into single-quoted bash words unescaped, so none may contain
// a single quote.
std::string BashCompletion(const CLI::App &App) {
  const std::string verbs = Words(VerbNames(App));
  std::vector<std::string> programOptions;
  for (const CLI::Option *option : App.get_options()) {
    for (std::string &name : OptionNames(*option)) programOptions.push_back(std::move(name));
  }
  std::ostringstream out;
  // The verb search stops before the word under the cursor, so a half-typed "ch" leaves verb empty
  // and still completes to verb names.
  out << "# Bash completion for tollvane-sim, written by `tollvane-sim completion bash` from the\n"
         "# program's own declarations. Load it with: source <(tollvane-sim completion bash)\n"
         "_tollvane_sim_reply() {\n"
         "  mapfile -t COMPREPLY < <(compgen \"$@\" -- \"$cur\")\n"
         "}\n"
         "_tollvane_sim() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} verb= i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      -*) ;;\n"
         "      *) verb=${COMP_WORDS[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $verb in\n"
         "    '')\n"
         "      case $cur in\n"
         "        -*) _tollvane_sim_reply -W '"
      << Words(programOptions)
      << "' ;;\n"
         "        *) _tollvane_sim_reply -W '"
      << verbs
      << "' ;;\n"
         "      esac ;;\n";
  // The accept-all filter asks for declared verbs; without a filter CLI11 returns just those
  // parsed on this command line.
  for (const CLI::App *verb : App.get_subcommands([](const CLI::App *) { return true; })) {
    std::vector<std::string> names;
    std::string valued;
    const CLI::Option *positional = nullptr;
    for (const CLI::Option *option : verb->get_options()) {
      // A purely positional argument has no dashed name to offer. The first one declared decides
      // how the verb's plain words complete.
      if (option->get_positional() && !option->nonpositional()) {
        if (positional == nullptr) positional = option;
        continue;
      }
      const std::vector<std::string> optionNames = OptionNames(*option);
      names.insert(names.end(), optionNames.begin(), optionNames.end());
      if (TakesValue(*option)) {
        std::string pattern;
        for (const std::string &name : optionNames) pattern += (pattern.empty() ? "" : "|") + name;
        // For check's --junit, of type FILE, this adds "--junit) _tollvane_sim_reply -f; return
        // ;;". The return keeps the later case on the current word from replacing that reply.
        valued += "        " + pattern + ") " + ValueCompletion(*option, verbs) + "; return ;;\n";
      }
    }
    out << "    " << verb->get_name() << ")\n";
    if (!valued.empty()) {
      out << "      case $prev in\n" << valued << "      esac\n";
    }
    out << "      case $cur in\n"
        << "        -*) _tollvane_sim_reply -W '" << Words(names) << "' ;;\n"
        << "        *) " << (positional != nullptr ? ValueCompletion(*positional, verbs) : "COMPREPLY=()")
        << " ;;\n"
        << "      esac ;;\n";
  }
  // With "-o filenames" readline treats candidates as file names, adding a slash after directories
  // and quoting special characters.
  out << "  esac\n"
         "}\n"
         "complete -o filenames -F _tollvane_sim tollvane-sim\n";
  return out.str();
}

Verb AddCompletionVerb(CLI::App &App) {
  // Parsing fills this string after the function has returned, so the action shares ownership of
  // it.
  const auto shell = std::make_shared<std::string>();
  auto *completion = App.add_subcommand(
      "completion", "Print a completion script for SHELL (bash), generated from the program's options");
  // ValueCompletion recognises this argument by the type name SHELL; renaming it would make it
  // complete as file names.
  completion->add_option("SHELL", *shell, "The shell: bash")->required()->type_name("SHELL");
  CLI::App *program = &App;
  return {completion, [program, shell]() -> int {
            if (*shell != "bash") {
              std::cerr << "tollvane-sim: completion: no completion script for '" << *shell
                        << "' (bash is the one shell supported)\n";
              return static_cast<int>(kBadArguments);
            }
            std::cout << BashCompletion(*program) << std::flush;
            // The flush above comes first so that a failed write already shows in the stream's
            // state here.
            return std::cout ? kOk : kRunFailed;
          }};
}

}  // namespace tollvane::cli
