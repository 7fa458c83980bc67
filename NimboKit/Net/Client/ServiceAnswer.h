#pragma once

#include "Client/HttpExchange.h"
#include "Client/LiveService.h"
#include "Client/Log.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/JSONTree.h"
#include "Records/CarLink.h"
#include "Records/LinkFailure.h"
#include "Records/Plan.h"
#include "Records/ServiceBodies.h"

#include "Foundation/OffMainThread.h"

#include <QPointer>

#include <functional>

#include <optional>

// What the client makes of an answer of Nimbo's server: the failures of the exchange, a
// status outside 2xx, a redirect, and the body decoded as the endpoint's record.
namespace ServiceAnswer {

// How long a request may stay silent before it counts as lost.
constexpr int requestTimeoutMs = 60'000;

Http::Limits requestLimits();

// What came back for one request, before it is decoded.
struct Answer {
    int status = 0;
    QByteArray body;
    std::optional<double> retryAfter;
    std::optional<QByteArray> location;
    QUrl url; // where the request went
};

// Sends one built request and waits for its answer, observing the token: once it is
// cancelled the connection is dropped and the call gives Cancelled.
QCoro::Task<Result<Answer, LinkFailure>> exchange(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, CancellationToken cancel);

// A finished sentence for an answer that came but could not be used; why is the
// reader's own sentence.
Error unreadable(const QString& path, QString why);

// A redirect is never followed: the token would go wherever the answer points. Says
// where it points and, when it points at the same endpoint elsewhere, which server to set.
Error redirected(const Answer& answer, const QString& path);

// The error a status outside 2xx and 3xx stands for.
LinkFailure refusal(const Answer& answer, const QString& path);

template<class T> Result<T> decodeBody(const QByteArray& body)
{
    if constexpr (std::is_same_v<T, std::optional<Plan>>) {
        auto tree = JSONTree::decode(body);
        if (!tree)
            return Unexpected { tree.error() };
        if (tree->isNull())
            return std::optional<Plan> {};
        auto plan = Json::fromTree<Plan>(*tree);
        if (!plan)
            return Unexpected { plan.error() };
        return std::optional<Plan> { std::move(plan).value() };
    } else if constexpr (std::is_same_v<T, JSONTree>) {
        return JSONTree::decode(body);
    } else {
        return Json::decode<T>(body);
    }
}

// The answer as the endpoint's response type, or the error the answer stands for.
template<class T> LinkResult<T> decodeAnswer(const Answer& answer, const QString& path)
{
    const bool success = answer.status >= 200 && answer.status <= 299;
    // The server reports a command it refuses with the refused record.
    const bool refusedCommand = answer.status == 403 && path == u"/commands";
    if (success || refusedCommand) {
        Result<T> value = decodeBody<T>(answer.body);
        if (!value) {
            qCInfo(clientLog).noquote() << "answer to" << path << "unreadable:" << value.error().message;
            return Unexpected { unreadable(path, value.error().message) };
        }
        return std::move(value).value();
    }
    if (answer.status >= 300 && answer.status <= 399) {
        qCInfo(clientLog).noquote() << path << "answered" << answer.status << "(a redirect, not followed)";
        return Unexpected { redirected(answer, path) };
    }
    return Unexpected { refusal(answer, path) };
}

// Outside bytes past this size are decoded off the main thread: about half a millisecond
// of parsing.
constexpr qsizetype offMainThreadBytes = 256 * 1024;

// Sends one built request and decodes its answer as T, a large one off the main thread.
template<class T>
QCoro::Task<LinkResult<T>> perform(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, QString path, CancellationToken cancel)
{
    auto answer = co_await exchange(std::move(session), std::move(built), std::move(cancel));
    if (!answer)
        co_return Unexpected { answer.error() };
    if (answer->body.size() < offMainThreadBytes)
        co_return decodeAnswer<T>(*answer, path);
    // A named task, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    std::function<LinkResult<T>()> decode
        = [whole = std::move(answer).value(), path] { return decodeAnswer<T>(whole, path); };
    co_return co_await offMainThread<LinkResult<T>>(std::move(decode));
}

// The endpoint's response type turned into the operation's result; the failure unchanged.
template<class R, class F>
QCoro::Task<std::invoke_result_t<F, R>> performThen(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, QString path, CancellationToken cancel, F then)
{
    auto response = co_await perform<R>(std::move(session), std::move(built), std::move(path), std::move(cancel));
    if (!response)
        co_return Unexpected { response.error() };
    co_return then(std::move(response).value());
}

} // namespace ServiceAnswer
