#pragma once

#include "Records/LinkError.h"
#include "Foundation/Result.h"
#include "Foundation/Sleep.h"

#include <QString>

#include <variant>

// The URL layer failed before any HTTP answer (no route, timeout, TLS, host not found),
// and the link passed that on instead of turning it into LinkError::network.
struct LoadingFailure {
    QString message;
    friend bool operator==(const LoadingFailure&, const LoadingFailure&) = default;
};

// Why a car-link call failed. The controller treats the kinds differently:
// - a LinkError: the server answered with an error (or the link saw no network);
// - Cancelled: the caller's token was cancelled; nothing is shown;
// - a LoadingFailure: the owner is offline, as far as anyone can tell;
// - an Error: anything else, typically an answer that could not be used (a 2xx body
//   that does not decode, a redirect, an answer beyond the client's limits); its message
//   is the sentence screens show (the server(0) message when it has none).
struct LinkFailure {
    std::variant<LinkError, Cancelled, LoadingFailure, Error> reason;

    LinkFailure() = default;
    LinkFailure(LinkError e)
        : reason(e)
    {
    }
    LinkFailure(Cancelled c)
        : reason(c)
    {
    }
    LinkFailure(LoadingFailure f)
        : reason(std::move(f))
    {
    }
    LinkFailure(Error e)
        : reason(std::move(e))
    {
    }

    bool isCancelled() const { return std::holds_alternative<Cancelled>(reason); }
    const LinkError* linkError() const { return std::get_if<LinkError>(&reason); }

    // A finished sentence for logs of a command line host; the controller maps failures
    // to its own phases and messages.
    QString message() const;

    friend bool operator==(const LinkFailure&, const LinkFailure&) = default;
};

// What every asynchronous car-link call gives back.
template<class T> using LinkResult = Result<T, LinkFailure>;
