// A whole API server on a free loopback port over a fresh data folder.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/spawner.h"
#include "engine/manager.h"
#include "http/testing/raw_client.h"
#include "models/store.h"
#include "server/app.h"

namespace kesto::server::testing {

// kesto-pdf-text of the build under test.
std::string pdfHelperPath();

class TestApp {
 public:
  struct Config {
    std::string token;
    std::string devOrigin;  // as KESTO_DEV_ORIGIN gives it
    std::string llamaServer = "/nonexistent/llama-server";
    // Files to place in the data folder before the stores open.
    std::vector<std::pair<std::string, std::string>> files;
    // The model store's catalogue and client settings; empty: the real ones.
    std::optional<models::StoreOptions> storeOptions;
    // The PDF helper; empty: the build's kesto-pdf-text.
    std::string pdfHelper;
    // The answer stream's engine call and clock; empty: the real ones.
    AnswerSeams answerSeams;
  };
  TestApp() : TestApp(Config{}) {}
  explicit TestApp(const Config& config);
  ~TestApp();

  int port() const { return port_; }
  const std::string& home() const { return home_; }
  App& app() { return *app_; }
  const documents::DocumentReader& documents() const { return *documents_; }
  // The error of App::New when it failed.
  const std::string& openError() const { return openError_; }

  // Places the catalogue model's file (and its vision projector when asked)
  // as sparse files of their exact sizes, so the store counts them installed.
  void installModel(const std::string& id, bool vision = false);

  http::testing::RawResponse call(const std::string& method, const std::string& path,
                                  const std::string& headers = "", const std::string& body = "");

 private:
  std::string home_;
  int port_ = 0;
  base::Spawner spawner_;
  std::unique_ptr<models::Store> models_;
  std::unique_ptr<engine::Manager> manager_;
  std::unique_ptr<documents::DocumentReader> documents_;
  std::unique_ptr<App> app_;
  std::string openError_;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace kesto::server::testing
