// scripted_http_server.h - an HTTP/1.1 server on 127.0.0.1 for tests of what goes over a
// real socket: it answers each request with the raw bytes of a script and then keeps,
// closes, resets or stalls the connection, or sends its bytes one a second, so that every
// way an answer ends, and a server too slow to wait for, can be met through libcurl.
#ifndef BFILE_TESTS_SCRIPTED_HTTP_SERVER_H
#define BFILE_TESTS_SCRIPTED_HTTP_SERVER_H

#include "sys/unique_fd.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bfile_test {

// What the server does with a connection once it has sent a reply.
enum class After {
    Keep,    // reads the next request on it
    Close,   // closes it
    Reset,   // closes it with a reset (RST)
    Stall,   // sends nothing more until the client closes it
    Trickle, // sends the reply itself one byte a second, then closes it
};

struct Step {
    std::string bytes; // sent once the request's head has come
    After after = After::Close;
};

// A socket bound to 127.0.0.1 on a port of the kernel's choosing (*port).
bfile::UniqueFd bound_socket(int *port);

// Serves steps, one a request, in a thread of its own, until the script is done, its life
// is over or it is destroyed; each accepted connection serves the next steps until one
// ends it.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<Step> steps,
                            std::chrono::seconds life = std::chrono::seconds(5));
    // Stops serving at once, whatever is left of the script.
    ~ScriptedServer();

    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    bool listening() const { return thread_.joinable(); }

    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Waits for the script to end; what the server saw may be read after.
    void finish();

    // The head of each request, as it came.
    const std::vector<std::string> &heads() const { return heads_; }
    int connections() const { return connections_; }

  private:
    using Clock = std::chrono::steady_clock;

    void serve(Clock::time_point deadline);
    // Waits until fd is readable, deadline passes or the server is stopped; gives whether
    // it is readable.
    bool readable(int fd, Clock::time_point deadline) const;
    // Reads up to the blank line that ends a request's head and keeps the head; pending
    // holds what came after it. Gives false when the client closed.
    bool read_head(int fd, Clock::time_point deadline, std::string *pending);
    // Sends bytes one a second, until they are sent or the client goes.
    void trickle(int fd, const std::string &bytes, Clock::time_point deadline) const;

    std::vector<Step> steps_;
    bfile::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::string> heads_;
    int connections_ = 0;
};

} // namespace bfile_test

#endif // BFILE_TESTS_SCRIPTED_HTTP_SERVER_H
