// line_peer.cpp - a child process answering a line per request (see line_peer.h).
#include "line_peer.h"

#include "connection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// Writes all of text to fd; false when the reader has gone.
bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

LinePeer::LinePeer(const std::vector<std::string> &argv, const std::string &cwd) {
    // One socket for both ways: a write to a child that has ended then fails (MSG_NOSIGNAL)
    // rather than raising SIGPIPE, which ends the run.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        fail_errno("socketpair");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> args = argv;
    std::vector<char *> raw;
    for (std::string &arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    int spawned = ::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    socket_ = ends[0];
    if (spawned != 0) {
        ::close(socket_);
        throw Failure("starting " + argv[0] + ": " + std::strerror(spawned));
    }
}

LinePeer::~LinePeer() {
    // The end of its input ends the child.
    ::shutdown(socket_, SHUT_WR);
    ::close(socket_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string LinePeer::ask(const std::string &request) {
    if (broken_)
        throw Failure("a peer's earlier answer was not the one expected");
    broken_ = true;
    if (!write_all(socket_, request + "\n"))
        throw Failure("the peer has ended");
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buf[4096];
        ssize_t got = ::read(socket_, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Failure("the peer has ended (" + pending_ + ")");
        pending_.append(buf, static_cast<std::size_t>(got));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    broken_ = false;
    return line;
}

void LinePeer::expect(const std::string &request, const std::string &expected) {
    std::string answer = ask(request);
    if (answer.compare(0, expected.size(), expected) != 0) {
        broken_ = true;
        throw Failure(request + ": gave \"" + answer + "\", not \"" + expected + "...\"");
    }
}

} // namespace bench
