// A scripted stand-in for llama-server, for the manager's tests. It takes the
// engine's command line, listens on --host/--port and is driven by these
// environment variables (none starts with LLAMA_, which the manager strips):
//
//   FAKE_ENGINE_ARGS     file: appends one line per start, "pid<TAB>arg1<TAB>arg2..."
//   FAKE_ENGINE_ENV      file: appends the LLAMA_* variables it was given, one a line
//   FAKE_ENGINE_EXIT     exit at once with this code
//   FAKE_ENGINE_LOADING  answer /health with 503 this many times before 200
//   FAKE_ENGINE_STATUS   status of the chat answer (default 200)
//   FAKE_ENGINE_SCRIPT   file: the chat answer's body. Lines "<<flush>>" send
//                        what came before as one chunk and pause 20 ms;
//                        "<<hang>>" sends it and then never answers more (at the
//                        very start: not even the head); "<<close>>" sends it and
//                        drops the connection without ending the body.
//   FAKE_ENGINE_FLUSH_US the pause of "<<flush>>" in microseconds instead of
//                        20 ms, kept as a pace: the n-th flush of an answer
//                        leaves n pauses after its first, however long the
//                        sends took (a steady rate of pieces for benchmarks)
//   FAKE_ENGINE_REQUEST  file: the last chat request's head and body
//   FAKE_ENGINE_CONNECTIONS  file: appends one line per accepted connection
//
// As llama-server does, it keeps a connection open after a health answer of
// 200 and after a chat answer that ran to its end.
//
// Chat requests must carry "Authorization: Bearer $LLAMA_API_KEY"; /health is public.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void appendTo(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] void hangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

struct Server {
  std::mutex mu;  // guards loadingLeft
  int loadingLeft = 0;
  std::string apiKey;
};

bool sendChunk(int fd, const std::string& data) {
  if (data.empty()) return true;
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return sendAll(fd, size) && sendAll(fd, data) && sendAll(fd, "\r\n");
}

// True when the answer ended whole and the connection may serve another.
bool serveChat(int fd, const std::string& head, const std::string& body, Server& server) {
  const std::string requestFile = env("FAKE_ENGINE_REQUEST");
  if (!requestFile.empty()) {
    std::ofstream out(requestFile, std::ios::binary | std::ios::trunc);
    out << head << "\r\n\r\n" << body;
  }
  if ((head + "\r\n").find("\r\nAuthorization: Bearer " + server.apiKey + "\r\n") ==
      std::string::npos) {
    const std::string answer = R"({"error":{"message":"Invalid API Key","code":401}})";
    sendAll(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: " + std::to_string(answer.size()) +
                    "\r\nConnection: close\r\n\r\n" + answer);
    return false;
  }
  const std::string script = readAll(env("FAKE_ENGINE_SCRIPT"));
  const std::string status = env("FAKE_ENGINE_STATUS");
  if (!status.empty() && status != "200") {
    sendAll(fd, "HTTP/1.1 " + status + " Scripted Failure\r\nContent-Length: " +
                    std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script);
    return false;
  }
  bool headSent = false;
  auto sendHead = [&] {
    if (headSent) return true;
    headSent = true;
    return sendAll(fd,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                   "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n");
  };
  const std::string paceText = env("FAKE_ENGINE_FLUSH_US");
  const auto pace = std::chrono::microseconds(paceText.empty() ? 0 : std::atol(paceText.c_str()));
  auto nextFlush = std::chrono::steady_clock::now();
  std::string pending;
  size_t at = 0;
  while (at < script.size()) {
    size_t lf = script.find('\n', at);
    const size_t end = lf == std::string::npos ? script.size() : lf + 1;
    const std::string line = script.substr(at, end - at);
    at = end;
    if (line == "<<hang>>\n" || line == "<<hang>>") {
      if (!pending.empty() && (!sendHead() || !sendChunk(fd, pending))) return false;
      hangForever();
    }
    if (line == "<<close>>\n" || line == "<<close>>") {
      if (sendHead()) sendChunk(fd, pending);
      return false;
    }
    if (line == "<<flush>>\n" || line == "<<flush>>") {
      if (!sendHead() || !sendChunk(fd, pending)) return false;
      pending.clear();
      if (paceText.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        nextFlush += pace;
        std::this_thread::sleep_until(nextFlush);
      }
      continue;
    }
    pending += line;
  }
  return sendHead() && sendChunk(fd, pending) && sendAll(fd, "0\r\n\r\n");
}

// One request from `fd`, its head and body; false when the peer went away.
bool readRequest(int fd, std::string& data, std::string& head, std::string& body) {
  char buf[65536];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  head = data.substr(0, headEnd);
  data.erase(0, headEnd + 4);
  size_t length = 0;
  if (const size_t cl = head.find("\r\nContent-Length: "); cl != std::string::npos) {
    length = std::strtoul(head.c_str() + cl + 18, nullptr, 10);
  }
  while (data.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  body = data.substr(0, length);
  data.erase(0, std::min(length, data.size()));
  return true;
}

void serveConnection(int fd, Server& server) {
  appendTo(env("FAKE_ENGINE_CONNECTIONS"), "accepted\n");
  std::string data;  // read but not yet served
  std::string head;
  std::string body;
  bool keep = true;
  while (keep && readRequest(fd, data, head, body)) {
    keep = false;
    if (head.starts_with("GET /health ")) {
      bool loading;
      {
        std::lock_guard lock(server.mu);
        loading = server.loadingLeft > 0;
        if (loading) --server.loadingLeft;
      }
      keep = sendAll(fd, loading ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                   "0\r\nConnection: close\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: "
                                   "keep-alive\r\n\r\n{\"status\":\"ok\"}") &&
             !loading;
    } else if (head.starts_with("POST /v1/chat/completions ")) {
      keep = serveChat(fd, head, body, server);
    } else {
      sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = std::to_string(::getpid());
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    line += '\t';
    line += argv[i];
    if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) host = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
  }
  appendTo(env("FAKE_ENGINE_ARGS"), line + "\n");
  std::string llamaVars;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LLAMA_", 6) == 0) llamaVars += std::string(*e) + "\n";
  }
  appendTo(env("FAKE_ENGINE_ENV"), llamaVars);
  std::fprintf(stderr, "fake llama-server %d starting\n", static_cast<int>(::getpid()));
  std::fflush(stderr);

  if (const std::string code = env("FAKE_ENGINE_EXIT"); !code.empty())
    return std::atoi(code.c_str());

  Server server;
  server.loadingLeft = std::atoi(env("FAKE_ENGINE_LOADING").c_str());
  server.apiKey = env("LLAMA_API_KEY");

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "fake llama-server: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serveConnection, fd, std::ref(server)).detach();
  }
}
