// line_peer.h - a child process that answers each request written to its standard input
// with one line on its standard output: the sqlite3 shell and the Python loop that the
// benchmarks set beside the extension, kept running for the whole run so that no
// measurement pays for their start.
#ifndef BENCH_LINE_PEER_H
#define BENCH_LINE_PEER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

class LinePeer {
  public:
    // Starts argv[0] (a path) with argv in the directory cwd, its standard input, output
    // and error on one socket. Throws Failure when it cannot be started.
    LinePeer(const std::vector<std::string> &argv, const std::string &cwd);
    // Ends its input, which ends it, and waits for it.
    ~LinePeer();
    LinePeer(const LinePeer &) = delete;
    LinePeer &operator=(const LinePeer &) = delete;

    // Writes request (with its newline) and gives the next line the child prints, without
    // its newline. Throws Failure when the child has ended, and from then on: once an
    // answer was not the one expected, the lines that follow may belong to it.
    std::string ask(const std::string &request);

    // As ask, and throws Failure naming the request unless the answer begins with
    // expected.
    void expect(const std::string &request, const std::string &expected);

  private:
    pid_t pid_ = -1;
    int socket_ = -1; // the child's standard input, output and error
    bool broken_ = false;
    std::string pending_; // read from the child beyond the last line given
};

} // namespace bench

#endif // BENCH_LINE_PEER_H
