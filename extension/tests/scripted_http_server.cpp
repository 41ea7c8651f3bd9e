// scripted_http_server.cpp - the scripted server on 127.0.0.1 (see scripted_http_server.h).
#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <utility>

namespace bfile_test {

namespace {

// How long a wait lasts at most before the server looks whether it is stopped.
constexpr std::chrono::milliseconds kStopCheck{50};

// One send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
// an error return; without it SIGPIPE could end the whole test process.
void send_all(int fd, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) {
            return; // the client went: what it got is what the step tests
        }
        sent += static_cast<std::size_t>(done);
    }
}

} // namespace

// The zeroed address leaves port 0, so the kernel picks a free port and getsockname reads it back.
// On failure the result is empty and *port stays as it was. The socket does not listen yet.
bfile::UniqueFd bound_socket(int *port) {
    bfile::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return {};
    }
    *port = ntohs(address.sin_port);
    return fd;
}

ScriptedServer::ScriptedServer(std::vector<Step> steps, std::chrono::seconds life)
    : steps_(std::move(steps)) {
    listener_ = bound_socket(&port_);
    // Listening before the thread starts lets a client connect as soon as the constructor returns:
    // the backlog holds it until serve accepts.
    if (listener_ && listen(listener_.get(), 4) == 0) {
        thread_ = std::thread([this, life] { serve(Clock::now() + life); });
    }
}

ScriptedServer::~ScriptedServer() {
    // Set before the join, so that a waiting thread gives up within about kStopCheck instead of
    // waiting for further requests or the deadline.
    stopping_ = true;
    finish();
}

// Without stopping_ set, this waits until the script is served or its life is over. A second call
// does nothing, so the destructor may follow an explicit one.
void ScriptedServer::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ScriptedServer::readable(int fd, Clock::time_point deadline) const {
    while (!stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // With 120 ms left the waits are 50, 50 and 20 ms. A hangup also counts as readable, and
        // the recv that follows reports it.
        pollfd wanted{fd, POLLIN, 0};
        if (poll(&wanted, 1, static_cast<int>(std::min(left, kStopCheck).count())) == 1) {
            return true;
        }
    }
    return false;
}

void ScriptedServer::serve(Clock::time_point deadline) {
    // Counts steps across connections: for Keep, Reset, Keep the first connection takes two
    // requests and the next one the third.
    std::size_t next = 0;
    while (next < steps_.size() && readable(listener_.get(), deadline)) {
        bfile::UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            break;
        }
        ++connections_;
        // A client that stops reading cannot hold a send past the server's life.
        const timeval send_limit{1, 0};
        setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        std::string pending;
        bool open = true;
        while (open && next < steps_.size() && read_head(connection.get(), deadline, &pending)) {
            const Step &step = steps_[next++];
            if (step.after == After::Trickle) {
                trickle(connection.get(), step.bytes, deadline);
            } else {
                send_all(connection.get(), step.bytes);
            }
            open = step.after == After::Keep;
            if (step.after == After::Reset) {
                // A zero linger time makes the close at the end of this iteration send a reset
                // instead of an orderly end.
                const linger abort_on_close{1, 0};
                setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort_on_close,
                           sizeof abort_on_close);
            } else if (step.after == After::Stall) {
                char byte = 0;
                // Discards what the client sends and answers nothing, holding the connection open
                // until the client closes, the deadline passes or the server is stopped.
                while (readable(connection.get(), deadline) &&
                       recv(connection.get(), &byte, 1, 0) > 0) {
                }
            }
        }
    }
    listener_.reset();
}

bool ScriptedServer::read_head(int fd, Clock::time_point deadline, std::string *pending) {
    std::size_t end = std::string::npos;
    while ((end = pending->find("\r\n\r\n")) == std::string::npos) {
        char buffer[4096];
        const ssize_t got = readable(fd, deadline) ? recv(fd, buffer, sizeof buffer, 0) : 0;
        if (got <= 0) {
            return false;
        }
        pending->append(buffer, static_cast<std::size_t>(got));
    }
    // Bytes past the blank line stay in pending, so a second head that came in the same recv is
    // found without reading again.
    heads_.push_back(pending->substr(0, end + 4));
    pending->erase(0, end + 4);
    return true;
}

void ScriptedServer::trickle(int fd, const std::string &bytes, Clock::time_point deadline) const {
    for (const char byte : bytes) {
        if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return;
        }
        // A second between bytes, unless the client closes (or sends) meanwhile.
        if (readable(fd, std::min(deadline, Clock::now() + std::chrono::seconds(1)))) {
            return;
        }
        // readable gives false for a stop or the deadline as well as for a quiet second; only the
        // last goes on to the next byte.
        if (stopping_ || Clock::now() >= deadline) {
            return;
        }
    }
}

} // namespace bfile_test
