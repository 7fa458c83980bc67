#pragma once

#include "Foundation/JSONCodec.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

// One API request with the parts the handlers read.
struct ApiRequest {
    QString method; // "GET", "POST", ...
    QString path; // after "/nimbo/api", e.g. "/commands/cmd-3/undo"
    QUrlQuery query;
    QByteArray body;
};

// One answer. Bodies of records are always written by the record codec.
struct ApiReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray retryAfter; // no header when empty
    QByteArray allow; // the "allow" header of a 405; none when empty

    template<class T> static ApiReply json(const T& value, int status = 200)
    {
        auto bytes = Json::encode(value);
        if (!bytes)
            return error(500, "internal", bytes.error().message);
        return { status, std::move(bytes).value(), "application/json", {}, {} };
    }
    // {"error": code, "message": message}; clients read the code, people the message.
    static ApiReply error(int status, const char* code, const QString& message = {});
    // A small HTML page for the owner's browser; title and text are escaped.
    static ApiReply page(int status, const QString& title, const QString& text);
};
