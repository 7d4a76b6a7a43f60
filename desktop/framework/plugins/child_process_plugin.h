// Runs a program shipped beside the executable and reports its output line
// by line. The child asks for SIGKILL when the program goes and leads its
// own process group, which a kill ends whole, so neither it nor its own
// children outlive the program.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "framework/plugin.h"

namespace framework {

struct StdoutLine {
  std::string bytes;  // with the line break that ended it (the last may have none)
};
struct StderrLine {
  std::string bytes;
};
struct ChildError {
  std::string message;  // reading an output stream or waiting for the process failed
};
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using ChildEvent = std::variant<StdoutLine, StderrLine, ChildError, Terminated>;

struct ChildState;

// The child's events in the order they happened; Terminated is the last.
class ChildEvents {
 public:
  explicit ChildEvents(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  // Blocks for the next event; none once the stream has ended.
  std::optional<ChildEvent> next();

 private:
  std::shared_ptr<ChildState> state_;
};

class ChildHandle {
 public:
  explicit ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  pid_t pid() const;
  // SIGKILL to the child's whole process group, at once. Fails when the
  // process has already ended.
  common::Status kill() const;

 private:
  std::shared_ptr<ChildState> state_;
};

struct SpawnedChild {
  ChildEvents events;
  ChildHandle handle;
};

class ChildProcessPlugin;

class ChildCommand {
 public:
  ChildCommand& arg(std::string value);
  ChildCommand& env(std::string name, std::string value);
  // Starts the program with the program's own environment and the variables
  // set here on top; standard input, output and error are pipes.
  common::Result<SpawnedChild> spawn();

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }

 private:
  friend class ChildProcessPlugin;
  ChildCommand(ChildProcessPlugin& plugin, std::string program)
      : plugin_(&plugin), program_(std::move(program)) {}

  ChildProcessPlugin* plugin_;
  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
};

class ChildProcessPlugin : public Plugin {
 public:
  ChildProcessPlugin();
  ~ChildProcessPlugin() override;

  std::string name() const override { return "child-process"; }
  void shutdown() override;  // kills every child still running

  // A command for the program of that name in the executable's folder.
  common::Result<ChildCommand> sidecar(const std::string& name);

 private:
  friend class ChildCommand;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework
