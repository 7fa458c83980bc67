#pragma once

#include "Foundation/JSONCodec.h"

#include <QString>

#include <deque>
#include <vector>

// One request as the server received it, for end-to-end tests that check what a client
// really sent.
struct SeenRequest {
    QString method;
    QString path; // decoded path, "/nimbo/api/state"
    QString query; // the query exactly as sent, without "?"
    JSONTree headers; // object of lower-case names to values
    QString body;
};

template<> struct Json::Fields<SeenRequest> {
    static constexpr auto list = std::tuple { field("method", &SeenRequest::method), field("path", &SeenRequest::path),
        field("query", &SeenRequest::query), field("headers", &SeenRequest::headers),
        field("body", &SeenRequest::body) };
};

// The most recent requests, oldest first.
class RequestLog {
public:
    static constexpr std::size_t capacity = 1000;
    // Of each body and header value, only this much is kept.
    static constexpr qsizetype keptBytes = 4096;
    void add(SeenRequest request);
    void clear() { m_requests.clear(); }
    std::vector<SeenRequest> all() const { return { m_requests.begin(), m_requests.end() }; }

private:
    std::deque<SeenRequest> m_requests;
};
