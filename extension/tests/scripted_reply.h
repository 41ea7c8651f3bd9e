// scripted_reply.h - a server's reply as a test scripts it, and what a session hands back
// for it: for tests whose sessions (installed through set_http_session_factory) answer
// each request with the next reply of a script.
#ifndef BFILE_TESTS_SCRIPTED_REPLY_H
#define BFILE_TESTS_SCRIPTED_REPLY_H

#include "sys/http_session.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace bfile_test {

using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

struct ScriptedReply {
    ScriptedReply(long http_code, ReplyHeaders headers = {}, std::string body = {},
                  bfile::HttpResponse::Transfer transfer = bfile::HttpResponse::Transfer::Complete,
                  std::string error = {})
        : http_code(http_code), headers(std::move(headers)), body(std::move(body)),
          transfer(transfer), error(std::move(error)) {}

    long http_code;
    ReplyHeaders headers;
    std::string body;
    bfile::HttpResponse::Transfer transfer;
    std::string error; // libcurl's text, for a transfer that did not complete
};

// What a session gives for the first of replies, which it takes off: its status, headers
// and transfer, and its body to sink for a 2xx (begun first, as libcurl's session does;
// Stopped when the sink stops it), else kept in the response. With no reply left, a
// server that could not be reached (NoConnect, with unscripted libcurl's text).
bfile::HttpResponse next_reply(std::deque<ScriptedReply> *replies, bfile::BodySink *sink,
                               const char *unscripted);

// The value of the header called name among the "Name: value" lines that a request sent,
// or "" when none was sent.
std::string header_sent(const std::vector<std::string> &headers, const std::string &name);

} // namespace bfile_test

#endif // BFILE_TESTS_SCRIPTED_REPLY_H
