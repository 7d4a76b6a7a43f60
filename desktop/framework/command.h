// One command invocation from the page: its name, its JSON arguments, the
// window it came from, and the means to answer it exactly once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

class App;
struct ReplyState;
struct ViewRef;

// Answers one invocation. Copies share the one answer; the first resolve or
// reject wins, later ones are dropped. Callable from any thread. An
// invocation that nobody answers is rejected when its last copy goes.
class Responder {
 public:
  explicit Responder(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}

  void resolve(const nlohmann::json& value) const;
  // The same with a value already encoded as JSON text, for answers whose
  // key order matters or that are too large to build twice.
  void resolveEncoded(std::string json) const;
  // The page's promise is rejected with this value itself (usually a text).
  void reject(const nlohmann::json& value) const;

 private:
  std::shared_ptr<ReplyState> state_;
};

// A stream of messages from the host to one callback of the page, made by
// the page and passed in a command's arguments. Callable from any thread;
// messages arrive in the order sent; a channel of a closed page drops them.
class Channel {
 public:
  Channel(std::shared_ptr<ViewRef> view, std::uint64_t id) : view_(std::move(view)), id_(id) {}
  void send(const nlohmann::json& message) const;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ViewRef> view_;
  std::uint64_t id_;
};

struct Invocation {
  std::string name;
  nlohmann::json args;  // an object; {} when the page passed none
  std::string window;   // the calling window's label
  App& app;
  Responder respond;
  std::shared_ptr<ViewRef> view;

  // The channel passed under that argument name, if any.
  std::optional<Channel> channel(std::string_view key) const;
};

}  // namespace framework
