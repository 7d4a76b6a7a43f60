/*
 * Parses the runtime's flags into a copy of the defaults: each flag takes one or two hyphens, with
 * its value after '=' or in the next argument, and parsing stops at the first non-flag or a lone
 * "--". Each flag maps through kOptions to a RuntimeOptions member pointer, which the parser and
 * the usage text both read, so one table entry defines a flag. envOr and defaultHome supply
 * defaults from the environment.
 */
#include "options.h"

#include <cstdlib>

namespace kesto::runtime {
namespace {

struct OptionSpec {
  const char* name;
  const char* description;
  // The RuntimeOptions member this flag sets, read through .* in usage and parseOptions.
  std::string RuntimeOptions::*field;
};

// In the order the usage lists them (by name).
constexpr OptionSpec kOptions[] = {
    {"home", "runtime data directory", &RuntimeOptions::home},
    {"listen", "runtime listen address", &RuntimeOptions::listen},
    {"llama-server", "path to llama-server", &RuntimeOptions::llamaServer},
};

// Prints each option with its description, and adds a quoted default only when that default is
// non-empty; an empty llamaServer, for example, gets no default text.
std::string usage(const RuntimeOptions& defaults) {
  std::string out = "Usage of kesto-runtime:\n";
  for (const OptionSpec& spec : kOptions) {
    out += "  -" + std::string(spec.name) + " string\n    \t" + spec.description;
    const std::string& value = defaults.*spec.field;
    if (!value.empty()) out += " (default \"" + value + "\")";
    out += "\n";
  }
  return out;
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args, const RuntimeOptions& defaults) {
  // An exitCode of -1 means parsing went through. fail sets 2 and the output to the problem
  // followed by the usage.
  ParseOutcome outcome{defaults, -1, {}};
  auto fail = [&](const std::string& problem) {
    outcome.exitCode = 2;
    outcome.output = problem + "\n" + usage(defaults);
    return outcome;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short and also ends parsing, and so does any argument without a leading
    // hyphen; the arguments after it stay unread.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends parsing
    size_t hyphens = arg[1] == '-' ? 2 : 1;
    if (hyphens == 2 && arg.size() == 2) break;  // a lone "--"
    std::string name = arg.substr(hyphens);
    // Rejects a third hyphen, as in "---home", and an empty name, as in "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::string value;
    bool hasValue = false;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      outcome.exitCode = 0;
      outcome.output = usage(defaults);
      return outcome;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : kOptions) {
      if (name == candidate.name) spec = &candidate;
    }
    if (spec == nullptr) return fail("flag provided but not defined: -" + name);
    // Without '=', the next argument is taken as the value even if it starts with a hyphen. For
    // example, "-home -listen" sets home to "-listen".
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    outcome.options.*spec->field = value;
  }
  return outcome;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? fallback : std::string(value);
}

std::string defaultHome() {
  // The configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
  std::string config = envOr("XDG_CONFIG_HOME", "");
  // A relative XDG_CONFIG_HOME is cleared without falling back to HOME. So "relative" yields
  // ".kesto" even when HOME is set.
  if (config.empty()) {
    const std::string home = envOr("HOME", "");
    if (!home.empty()) config = home + "/.config";
  } else if (config[0] != '/') {
    config.clear();
  }
  return config.empty() ? ".kesto" : config + "/Kesto";
}

}  // namespace kesto::runtime
