// What a handler sees of one HTTP exchange: the request and a writer for the
// answer, in the shape of a plain HTTP/1.1 server with streaming answers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kesto::http {

// Header fields; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, or empty.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string name, std::string value);  // replaces every earlier value
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class Request {
 public:
  virtual ~Request() = default;

  virtual const std::string& method() const = 0;
  // The path as sent, still percent-encoded, without the query.
  virtual const std::string& rawPath() const = 0;
  virtual const Headers& headers() const = 0;

  // Fills `into` with up to `room` bytes of the body and gives how many; 0
  // at its end.
  using BodyPieceReader = std::function<common::Result<size_t>(char* into, size_t room)>;
  using BodyConsumer = std::function<common::Status(const BodyPieceReader& read)>;

  // Reads the body, at most `limit` bytes, as `consume` asks for it, piece by
  // piece: nothing of it need be held. What `consume` leaves unread is read
  // and dropped once it returns, so that the whole body has come whatever it
  // found. A larger body fails with "http: request body too large", whatever
  // `consume` gave. Answers "100 Continue" first when asked. The body is read
  // once: a later call finds it empty.
  virtual common::Status readBodyPieces(size_t limit, const BodyConsumer& consume) = 0;

  // The whole body as one string, read with readBodyPieces.
  common::Result<std::string> readBody(size_t limit);

  // Triggered when the client closes the connection while the handler runs.
  // Read the body first: the watch starts on the first call.
  virtual std::stop_token clientGone() = 0;

  // A path value bound by the router, percent-decoded ("id", "messageID").
  std::string_view pathValue(std::string_view name) const;
  void setPathValues(std::map<std::string, std::string, std::less<>> values) {
    pathValues_ = std::move(values);
  }

 private:
  std::map<std::string, std::string, std::less<>> pathValues_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Headers of the answer; changes after the header went out have no effect.
  virtual Headers& header() = 0;
  // Sends the status line and headers; only the first call counts.
  virtual void writeHeader(int status) = 0;
  // Adds body bytes (sending status 200 first if no status was sent).
  virtual common::Status write(std::string_view data) = 0;
  // Adds the pieces' bytes one after another, as writing each in turn would;
  // a writer may send large ones from where they lie instead of joining them.
  virtual common::Status writePieces(std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces) {
      if (common::Status s = write(piece); !s) return s;
    }
    return common::Ok();
  }
  // Sends what is buffered now; the answer then streams in chunks.
  virtual common::Status flush() = 0;
};

}  // namespace kesto::http
