// The runtime's command line: -listen, -home and -llama-server, each with one
// or two hyphens and its value after "=" or as the next argument.
#pragma once

#include <string>
#include <vector>

namespace kesto::runtime {

struct RuntimeOptions {
  std::string listen;
  std::string home;
  std::string llamaServer;
};

struct ParseOutcome {
  RuntimeOptions options;
  int exitCode = -1;   // -1: go on; 0 after -h; 2 after a problem
  std::string output;  // what goes to standard error before exiting
};

// `defaults` are the values in force when an option is not given.
ParseOutcome parseOptions(const std::vector<std::string>& args, const RuntimeOptions& defaults);

// The value of an environment variable, or `fallback` when it is unset or empty.
std::string envOr(const char* name, const std::string& fallback);

// The XDG configuration folder joined with "Kesto", else ".kesto".
std::string defaultHome();

}  // namespace kesto::runtime
