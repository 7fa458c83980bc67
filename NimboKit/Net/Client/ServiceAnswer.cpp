/*
 * Sends one built request and sorts what comes of it into an Answer or a LinkFailure. exchange()
 * does not judge the status: a 302, 401 or 500 comes out as an Answer, and refusal() and
 * redirected() word the failure for those. Failures before or during the exchange (no usable
 * request, cancellation, no answer, a broken limit) are settled in exchange() itself. What the
 * server sends is treated as untrusted: numbers are bounded and addresses shortened before they
 * reach a message.
 */
#include "ServiceAnswer.h"
#include "Client/DeviceToken.h"

#include <QNetworkAccessManager>

#include <charconv>
#include <cmath>

namespace {

// The longest wait a "retry-after" may ask for; anything longer (or a value too large
// for the clock's arithmetic) is read as this.
constexpr double longestRetryAfter = 24 * 3600;

// "retry-after" in seconds, only when the whole value is a finite decimal number; kept
// within zero and a day so that no later conversion to whole milliseconds overflows.
std::optional<double> retryAfterSeconds(const QByteArray& value)
{
    double seconds = 0;
    const char* begin = value.constData();
    const char* end = begin + value.size();
    // from_chars ignores the locale and skips no leading space. "12" gives 12, while "12 s" and an
    // HTTP date leave a rest or fail and count as no value.
    const auto [rest, problem] = std::from_chars(begin, end, seconds, std::chars_format::general);
    // from_chars leaves `seconds` untouched when out of range, so the size is judged from the
    // text: "1e-400" has a negative exponent and gives 0, "1e999" gives a day, "-1e999" gives 0.
    if (problem == std::errc::result_out_of_range && rest == end) {
        // Too small to tell from zero, or beyond what a double holds.
        const qsizetype exponent = value.toLower().indexOf('e');
        const bool tiny = exponent >= 0 && value.mid(exponent + 1).startsWith('-');
        return tiny || value.startsWith('-') ? 0.0 : longestRetryAfter;
    }
    // from_chars also accepts "inf" and "nan", hence the last test.
    if (value.isEmpty() || problem != std::errc() || rest != end || !std::isfinite(seconds))
        return std::nullopt;
    // "-3" becomes 0 and "90000" becomes 86400.
    return std::clamp(seconds, 0.0, longestRetryAfter);
}

// Text from outside, shortened for a message.
QString shortened(QString text)
{
    constexpr qsizetype longest = 200;
    if (text.size() > longest)
        text = text.left(longest) + u'\u2026';
    return text;
}

} // namespace

// Far above the largest answer the server gives (a full back-fill of buffered readings).
Http::Limits ServiceAnswer::requestLimits()
{
    // Only the idle time is set here; the sizes and the total time keep the defaults of
    // Http::Limits.
    Http::Limits limits;
    limits.idle = std::chrono::milliseconds(requestTimeoutMs);
    return limits;
}

Error ServiceAnswer::unreadable(const QString& path, QString why)
{
    // The message adds its own full stop, so a reason that is already a sentence would end in two.
    while (why.endsWith(u'.'))
        why.chop(1);
    return Error { QStringLiteral("Nimbo could not read the server's answer to %1: %2.").arg(path, why) };
}

Error ServiceAnswer::redirected(const Answer& answer, const QString& path)
{
    const QString how = QStringLiteral("the server setting (or --server)");
    // Location may be relative, so it is resolved against the address that was asked. Without one
    // the target stays empty, and the message below names no address.
    const QUrl target
        = answer.location ? answer.url.resolved(QUrl::fromEncoded(*answer.location, QUrl::StrictMode)) : QUrl();
    if (!target.isValid() || target.host().isEmpty())
        return Error { QStringLiteral("The Nimbo server answered %1, a redirect Nimbo does not follow; check %2.")
                           .arg(answer.status)
                           .arg(how) };
    const QString shown = shortened(target.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
    QUrl base = target.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Works back from the target to the setting that would lead there. For path "/state", a target
    // path of "/srv/nimbo/api/state" loses "/nimbo/api/state" and leaves "/srv" as the base. A
    // target with another ending, such as a login page, allows no such conclusion, so no new
    // setting is suggested.
    const QString endpoint = u"/nimbo/api" + path;
    const QString targetPath = base.path(QUrl::FullyEncoded);
    if (!targetPath.endsWith(endpoint))
        return Error { QStringLiteral("The Nimbo server answered %1 pointing to %2, which Nimbo does not follow; if "
                                      "the server has moved, change %3.")
                           .arg(answer.status)
                           .arg(shown, how) };
    base.setPath(targetPath.chopped(endpoint.size()), QUrl::StrictMode);
    // The texts go into one arg() call because it replaces all its markers in a single pass.
    // Chained calls would take an encoded "%20" inside the address for a marker.
    return Error { QStringLiteral("The Nimbo server answered %1 pointing to %2, which Nimbo does not follow; if the "
                                  "server has moved, set %3 to %4.")
                       .arg(answer.status)
                       .arg(shown, how, shortened(base.toString(QUrl::FullyEncoded))) };
}

LinkFailure ServiceAnswer::refusal(const Answer& answer, const QString& path)
{
    // The kept token may have been replaced in the keychain since it was read.
    if (answer.status == 401)
        DeviceToken::forget();
    // Both stay empty when the body is not an ErrorBody, such as a proxy's HTML page;
    // LinkError::from() then has only the status and the wait to go by.
    std::optional<QString> code;
    std::optional<QString> reason;
    if (auto error = Json::decode<ErrorBody>(answer.body)) {
        code = error->error;
        reason = error->message;
    }
    // The server's message goes into the failure but not into the log.
    qCInfo(clientLog).noquote() << path << "answered" << answer.status << code.value_or(QString())
                                << (answer.retryAfter ? QStringLiteral("retry after %1 s").arg(*answer.retryAfter)
                                                      : QString());
    return LinkFailure(LinkError::from(answer.status, code, answer.retryAfter, reason));
}

QCoro::Task<Result<ServiceAnswer::Answer, LinkFailure>> ServiceAnswer::exchange(
    QPointer<QNetworkAccessManager> session, Result<LiveService::Request, ServiceError> built, CancellationToken cancel)
{
    if (!built) {
        qCInfo(clientLog).noquote() << "nothing sent:" << built.error().description();
        if (built.error().kind == ServiceError::Kind::badToken)
            co_return Unexpected { LinkFailure(Error { built.error().description() }) };
        co_return Unexpected { LinkFailure(LinkError::deviceNotAllowed()) };
    }
    if (cancel.isCancelled())
        co_return Unexpected { LinkFailure(Cancelled {}) };
    // The manager may have been destroyed since the call was made, and its proxy is read below.
    if (!session)
        co_return Unexpected { LinkFailure(LinkError::network()) };

    // Refers into `built`, a by-value parameter that lives in the coroutine's frame, so it stays
    // valid across the co_await.
    const LiveService::Request& request = *built;
    // The proxy is fetched before the wait, and the manager is not touched afterwards.
    auto answer = co_await Http::exchange(
        request.request, request.method, request.body, requestLimits(), std::move(cancel), session->proxy());
    if (!answer) {
        const Http::Failure& failure = answer.error();
        if (failure.kind != Http::Failure::Kind::cancelled)
            qCInfo(clientLog).noquote() << request.method << request.request.url().path()
                                        << "failed:" << failure.message;
        switch (failure.kind) {
        case Http::Failure::Kind::cancelled:
            co_return Unexpected { LinkFailure(Cancelled {}) };
        case Http::Failure::Kind::unreachable: {
            // On this computer the network is never the cause: the server itself is not there.
            const QUrl url = request.request.url();
            // QUrl gives an IPv6 host without its brackets, hence "::1" below.
            const QString host = url.host();
            if (host == u"127.0.0.1" || host == u"localhost" || host == u"::1")
                co_return Unexpected { LinkFailure(
                    LoadingFailure { QStringLiteral("Nimbo's server at %1 is not answering.")
                                         .arg(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo
                                                     | QUrl::RemoveFragment)
                                                  .toString()) }) };
            co_return Unexpected { LinkFailure(LinkError::network()) };
        }
        // The message is kept because it says which limit or rule the answer broke; a network
        // error would hide that the server did answer.
        case Http::Failure::Kind::refused:
            co_return Unexpected { LinkFailure(Error { failure.message }) };
        }
        co_return Unexpected { LinkFailure(LinkError::network()) };
    }
    Answer out;
    out.status = answer->status;
    // Moves only the body; the headers stay intact for the lookups below, which need lower-case
    // names.
    out.body = std::move(answer->body);
    if (auto retryAfter = answer->header("retry-after"))
        out.retryAfter = retryAfterSeconds(*retryAfter);
    out.location = answer->header("location");
    // Kept so that redirected() can resolve a relative Location.
    out.url = request.request.url();
    co_return out;
}
