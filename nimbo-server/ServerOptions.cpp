#include "ServerOptions.h"

#include "Faults.h"

#include <cmath>
#include <limits>

namespace {
struct Arguments {
    QStringList items;
    qsizetype next = 0;

    // The value of an option given as "--name value" or "--name=value".
    Result<QString> value(const QString& option, const QString& inlineValue, bool hasInline)
    {
        if (hasInline)
            return inlineValue;
        if (next >= items.size())
            return fail(QStringLiteral("Option %1 needs a value.").arg(option));
        return items[next++];
    }
};

Result<std::uint64_t> whole(const QString& option, const QString& text, std::uint64_t lo, std::uint64_t hi)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v < lo || v > hi)
        return fail(QStringLiteral("Option %1 takes a whole number from %2 to %3, not \"%4\".")
                        .arg(option)
                        .arg(lo)
                        .arg(hi)
                        .arg(text));
    return static_cast<std::uint64_t>(v);
}
} // namespace

namespace ServerCommandLine {

QString help()
{
    QString text
        = QStringLiteral("Usage: nimbo-server [options]\n"
                         "Nimbo's reference server with a simulated car. It answers the Nimbo API under\n"
                         "/nimbo/api and the live stream /nimbo/api/live on 127.0.0.1, and accepts only the\n"
                         "device token it issues at start.\n"
                         "\n"
                         "Options:\n"
                         "  -h, --help               Show this help.\n"
                         "  --version                Show the version.\n"
                         "  --port <N>               Port to listen on; 0 (the default) picks a free one and\n"
                         "                           prints it.\n"
                         "  --seed <N>               Seed of the simulation; the same seed gives the same cars\n"
                         "                           and history (default: 1).\n"
                         "  --speed <N>              Simulated seconds per real second (default: 1).\n"
                         "  --vehicles <N>           Cars on the account, 1 to 9 (default: 1).\n"
                         "  --account <STAGE>        How far setup has come: fresh (signed out), signed-in, or\n"
                         "                           ready (signed in, key paired, first car chosen; the\n"
                         "                           default).\n"
                         "  --token-file <PATH>      Write the device token to PATH (mode 0600) instead of\n"
                         "                           printing it.\n"
                         "  --fault <NAME[@PATH]>    Play a fault on every request (under PATH only, when\n"
                         "                           given); repeatable.\n"
                         "\n"
                         "Faults:\n");
    for (const FaultInfo& f : allFaults())
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(f.name).leftJustified(22), QLatin1String(f.summary));
    text += QStringLiteral(
        "\n"
        "Test endpoints (loopback only, same bearer token as the API):\n"
        "  POST /admin/fault      {\"fault\": NAME, \"count\": N, \"path\": PREFIX, \"delayMs\": N,\n"
        "                          \"retryAfter\": TEXT}; DELETE /admin/fault clears every fault\n"
        "  GET  /admin/requests   the requests the server saw; DELETE clears them\n"
        "  POST /admin/live       the body goes out as one live text frame (?binary=true: binary)\n"
        "  POST /admin/advance    {\"seconds\": N} moves the simulated clock ahead\n"
        "  POST /admin/account    {\"signedIn\", \"loginRequired\", \"paired\", \"vehicleSelected\"}\n"
        "  POST /admin/car        {\"vin\", \"state\": asleep|online|offline, \"locked\": BOOL}\n"
        "  POST /admin/propose    {\"command\", \"reason\", \"params\"} files an automated command\n");
    return text;
}

Result<ServerOptions> parse(const QStringList& args)
{
    ServerOptions options;
    Arguments a { args };
    while (a.next < a.items.size()) {
        const QString item = a.items[a.next++];
        const qsizetype eq = item.indexOf(u'=');
        const bool hasInline = item.startsWith(QLatin1String("--")) && eq > 0;
        const QString name = hasInline ? item.left(eq) : item;
        const QString inlineValue = hasInline ? item.mid(eq + 1) : QString();

        auto take = [&]() { return a.value(name, inlineValue, hasInline); };
        if (name == u"--port") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            auto port = whole(name, *v, 0, 65535);
            if (!port)
                return Unexpected { port.error() };
            options.port = static_cast<quint16>(*port);
        } else if (name == u"--seed") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            auto seed = whole(name, *v, 0, std::numeric_limits<std::uint64_t>::max());
            if (!seed)
                return Unexpected { seed.error() };
            options.seed = *seed;
        } else if (name == u"--speed") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            bool ok = false;
            const double speed = v->toDouble(&ok);
            if (!ok || !std::isfinite(speed) || speed <= 0 || speed > 100000)
                return fail(
                    QStringLiteral("Option --speed takes a number above 0 and up to 100000, not \"%1\".").arg(*v));
            options.speed = speed;
        } else if (name == u"--vehicles") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            auto n = whole(name, *v, 1, 9);
            if (!n)
                return Unexpected { n.error() };
            options.vehicles = static_cast<int>(*n);
        } else if (name == u"--account") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            if (*v == u"fresh")
                options.account = AccountStage::fresh;
            else if (*v == u"signed-in")
                options.account = AccountStage::signedIn;
            else if (*v == u"ready")
                options.account = AccountStage::ready;
            else
                return fail(QStringLiteral("Option --account takes fresh, signed-in or ready, not \"%1\".").arg(*v));
        } else if (name == u"--token-file") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            if (v->isEmpty())
                return fail(QStringLiteral("Option --token-file needs a file name."));
            options.tokenFile = *v;
        } else if (name == u"--fault") {
            auto v = take();
            if (!v)
                return Unexpected { v.error() };
            auto fault = parseFault(*v);
            if (!fault)
                return Unexpected { fault.error() };
            options.faults.push_back(*v);
        } else {
            return fail(QStringLiteral("Unknown option \"%1\". Run nimbo-server --help for the options.").arg(item));
        }
    }
    return options;
}

} // namespace ServerCommandLine
