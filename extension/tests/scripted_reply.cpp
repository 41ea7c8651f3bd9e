// scripted_reply.cpp - a scripted reply as a session gives it (see scripted_reply.h).
#include "scripted_reply.h"

namespace bfile_test {

bfile::HttpResponse next_reply(std::deque<ScriptedReply> *replies, bfile::BodySink *sink,
                               const char *unscripted) {
    bfile::HttpResponse response;
    if (replies->empty()) {
        response.transfer = bfile::HttpResponse::Transfer::NoConnect;
        response.error = unscripted;
        return response;
    }
    // The element is moved into a local because pop_front destroys it.
    const ScriptedReply reply = std::move(replies->front());
    replies->pop_front();
    response.http_code = reply.http_code;
    response.headers = reply.headers;
    response.transfer = reply.transfer;
    response.error = reply.error;
    // A 404's body stays in the response even when a sink is given, and so does a 200's body when
    // sink is null.
    if (reply.http_code < 200 || reply.http_code >= 300 || sink == nullptr) {
        response.body = reply.body;
    } else if (!reply.body.empty() &&
               (!sink->begin(response) || !sink->take(reply.body.data(), reply.body.size()))) {
        // begin gets the response with status, headers and transfer already filled in. An empty
        // 2xx body calls neither begin nor take, so the scripted transfer stands.
        response.transfer = bfile::HttpResponse::Transfer::Stopped;
    }
    return response;
}

std::string header_sent(const std::vector<std::string> &headers, const std::string &name) {
    for (const std::string &line : headers) {
        // The colon and space are part of the match, so "Range" does not find "Range-Unit: x".
        // Case counts, and the first match wins.
        if (line.compare(0, name.size() + 2, name + ": ") == 0) {
            return line.substr(name.size() + 2);
        }
    }
    return {};
}

} // namespace bfile_test
