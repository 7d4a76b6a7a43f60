// Native file dialogs. A dialog runs on the main loop and is answered from
// its response signal there; nobody waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"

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

  // What a dialog answers: the picked path (or a URI, for a file without a
  // local path), or none when the user cancelled. Runs on the main loop.
  using PickedFile = std::function<void(std::optional<std::string>)>;

  // Shows an open-file dialog for one existing file, from any thread, and
  // hands its answer to `picked` when it closes.
  void pickFile(std::vector<FileFilter> filters, PickedFile picked);

 private:
  App* app_ = nullptr;
};

}  // namespace framework
