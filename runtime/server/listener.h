// The runtime's listening socket, taken before the stores are read: a client
// that connects meanwhile waits in the backlog and is answered once the App
// serves on it, so the store's reading and the page's start overlap.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "http/server.h"

namespace kesto::server {

class App;

class Listener {
 public:
  // Binds and listens on `listen`. Without a token anyone who reaches the
  // port may use the API, so then only a loopback address is taken.
  static common::Result<std::unique_ptr<Listener>> open(const std::string& listen,
                                                        bool tokenChecked);

 private:
  friend class App;
  Listener();

  // Set once by App::Run before it accepts the first connection.
  App* app_ = nullptr;
  http::HttpServer server_;
};

}  // namespace kesto::server
