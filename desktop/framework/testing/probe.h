// Runs the probe application for a test and reads what it prints.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace framework::testing {

class Probe {
 public:
  // Starts probe_app (beside the test binary) with the identifier and start
  // address, its data folder under `home`.
  Probe(const std::string& id, const std::string& url, const std::string& home);
  ~Probe();  // kills the probe if it still runs

  // Reads lines until one starts with the prefix and returns it; "" when
  // the probe's output ended first.
  std::string waitFor(const std::string& prefix);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Reads the rest of the output and waits for the end: the exit code, or
  // 128 + the signal.
  int waitExit();
  pid_t pid() const { return pid_; }

 private:
  bool readLine(std::string& line);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  bool exited_ = false;
  int status_ = 0;
};

// A fresh identifier per call, so no test meets another's instance.
std::string uniqueId();

// A fresh empty folder under the system's temporary folder.
std::string freshFolder();

}  // namespace framework::testing
