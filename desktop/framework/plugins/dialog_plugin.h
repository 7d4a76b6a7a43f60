// Native file dialogs. The program's own code calls pickFile from a worker
// thread; the dialog runs on the main thread while that thread waits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"
#include "framework/result.h"

namespace framework {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched in any case
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  std::map<std::string, CommandHandler> commands() override;
  void attach(App& app) override { app_ = &app; }

  // Shows an open-file dialog for one existing file and blocks until it
  // closes: the picked path, or none when the user cancelled. Never call it
  // on the main thread (the dialog needs it).
  Result<std::optional<std::string>> pickFile(const std::vector<FileFilter>& filters);

 private:
  App* app_ = nullptr;
};

}  // namespace framework
