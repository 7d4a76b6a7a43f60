// The manager of the one llama-server process that serves answers.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "base/spawner.h"

namespace kesto::engine {

// What the health route reports of the engine.
struct EngineStatus {
  bool available = false;
  std::string message;
  std::string activeModel;  // empty when no process serves a model
};

class Manager {
 public:
  // `bin` empty: "llama-server" is looked up on the search path. Starts nothing.
  Manager(std::string bin, std::string logDir, base::Spawner& spawner);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // A program path is known and names an existing file; checked anew each call.
  bool Available() const;
  EngineStatus Status();
  // Kills llama-server, if any, and waits for it.
  base::Status Close();

 private:
  std::mutex mu_;
  const std::string bin_;
  const std::string logDir_;
  base::Spawner& spawner_;
  std::string activeModel_;
};

// The path of `name` on PATH, or empty.
std::string lookPath(const std::string& name);

}  // namespace kesto::engine
