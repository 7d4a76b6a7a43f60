/*
 * Builds the whole server stack for a test over a fresh temporary folder. Seeded files are written
 * first; then come the model store, the engine manager and the document reader, which App::New is
 * given. When App::New fails, its error is kept and no server runs. Otherwise App::Run serves a
 * free loopback port on a background thread until the destructor stops and joins it, closes the
 * manager and deletes the folder.
 */
#include "server/testing/app_rig.h"

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "common/local_port.h"
#include "models/catalog.h"

namespace kesto::server::testing {

std::string pdfHelperPath() {
  // KESTO_TEST_BIN points at the build's binaries; without it, the relative build/bin is used.
  const char* bin = std::getenv("KESTO_TEST_BIN");
  return std::string(bin != nullptr ? bin : "build/bin") + "/kesto-pdf-text";
}

TestApp::TestApp(const Config& config) {
  char tmpl[] = "/tmp/kesto-app-XXXXXX";
  home_ = mkdtemp(tmpl);
  for (const auto& [name, content] : config.files) {
    (void)common::writeFileAtomic(common::joinPath(home_, name), content);
  }
  models_ = std::move(models::Store::New(common::joinPath(home_, "models"),
                                         config.storeOptions.value_or(models::StoreOptions()))
                          .value());
  manager_ = std::make_unique<engine::Manager>(config.llamaServer, common::joinPath(home_, "logs"),
                                               spawner_);
  documents_ = std::make_unique<documents::DocumentReader>(
      spawner_, config.pdfHelper.empty() ? pdfHelperPath() : config.pdfHelper);
  auto app = App::New({"0.1.0-dev", config.token, home_, *models_, *manager_, *documents_,
                       config.devOrigin, config.answerSeams});
  if (!app) {
    openError_ = app.error().message();
    // port_ stays 0 and no thread starts, so the destructor skips the join.
    return;
  }
  app_ = std::move(app).value();
  port_ = common::freeLoopbackPort();
  thread_ = std::thread(
      [this] { (void)app_->Run(stop_.get_token(), "127.0.0.1:" + std::to_string(port_)); });
}

TestApp::~TestApp() {
  // Requesting the stop first lets Run return so the join can finish; the manager closes only
  // after the server thread has ended.
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
  (void)manager_->Close();
  std::filesystem::remove_all(home_);
}

void TestApp::installModel(const std::string& id, bool vision) {
  for (const models::Model& m : models::catalog()) {
    if (m.ID != id) continue;
    auto place = [&](const std::string& name, int64_t size) {
      const std::string path = home_ + "/models/" + name;
      { std::ofstream create(path); }
      std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
    };
    place(m.Filename, m.Size);
    if (vision && !m.VisionFilename.empty()) place(m.VisionFilename, m.VisionSize);
  }
}

http::testing::RawResponse TestApp::call(const std::string& method, const std::string& path,
                                         const std::string& headers, const std::string& body) {
  return http::testing::exchange(
      port_,
      http::testing::request(method, path, headers, body, method != "GET" && method != "HEAD"),
      method == "HEAD");
}

}  // namespace kesto::server::testing
