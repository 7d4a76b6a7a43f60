#include "server/listener.h"

#include "server/app.h"

namespace kesto::server {

// Connections are accepted only once Run has set app_, and each is served on
// a thread started after that.
Listener::Listener()
    : server_([this](http::Request& r, http::ResponseWriter& w) { app_->middleware(r, w); }) {}

common::Result<std::unique_ptr<Listener>> Listener::open(const std::string& listen,
                                                         bool tokenChecked) {
  std::unique_ptr<Listener> listener(new Listener());
  if (common::Status s = listener->server_.listen(listen); !s) return s.error();
  if (!tokenChecked && !listener->server_.loopback()) {
    return common::InvalidArgument(
        "refusing to listen on " + listen +
        " without KESTO_TOKEN: only loopback addresses are served without a token");
  }
  return listener;
}

}  // namespace kesto::server
