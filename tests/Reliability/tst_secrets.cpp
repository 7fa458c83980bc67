// The device token never leaves the programs: every verb of nimbo, nimbo run and the
// widget, on good days and bad (an unknown token, no server, a remote plain-http
// server, a server that fails), with every output and every file they wrote searched
// for it.
//
// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Foundation/JSONTree.h"

#include "ServerProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {
// A token the server never issued, for the refused paths: as recognisable as the real one.
const QString strangerToken = QStringLiteral("nimbo_5ec12e7de71ce70ce7a5ec12e7de71ce");
} // namespace

// The slots run in the order they are declared, and the last depends on the rest: the good and bad
// days fill m_printed and m_root, then nothingShowsTheToken() searches both. A slot added after it
// would run programs whose output is not searched.
class TestSecrets : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // One server serves every slot. environment() builds on its base and token, so no program may
    // be run before initTestCase() has started it.
    ServerProcess m_server;
    // Everything the programs printed, with the command that printed it.
    std::vector<std::pair<QString, QByteArray>> m_printed;

    // The final search covers the tree below m_root and nothing else, so a path handed to a
    // program as a place to write should come from here.
    QString under(const QString& name) const { return m_root.filePath(name); }

    // The token is a parameter so that the same sandbox serves both the issued token and the
    // stranger's.
    QStringList environment(const QString& token) const
    {
        // Home, the XDG folders, the temporary folder and Nimbo's own config and data folders all
        // point below m_root. This keeps the user's real settings out of the runs and puts what
        // the programs write where the search finds it.
        return { QStringLiteral("HOME=") + under(QStringLiteral("home")),
            QStringLiteral("XDG_CONFIG_HOME=") + under(QStringLiteral("home/.config")),
            QStringLiteral("XDG_DATA_HOME=") + under(QStringLiteral("home/.local/share")),
            QStringLiteral("XDG_CACHE_HOME=") + under(QStringLiteral("home/.cache")),
            QStringLiteral("XDG_RUNTIME_DIR=") + under(QStringLiteral("runtime")),
            QStringLiteral("TMPDIR=") + under(QStringLiteral("tmp")), QStringLiteral("DBUS_SESSION_BUS_ADDRESS="),
            QStringLiteral("NIMBO_CONFIG_DIR=") + under(QStringLiteral("config")),
            QStringLiteral("NIMBO_DATA_DIR=") + under(QStringLiteral("data")),
            QStringLiteral("NIMBO_SERVER=") + m_server.base, QStringLiteral("NIMBO_DEVICE_TOKEN=") + token };
    }

    // All short-lived runs pass through here. Extra variables in env go after the standard ones.
    Run program(const QString& name, const QStringList& args, const QString& token, const QStringList& env = {})
    {
        // Sixty seconds is the limit handed to run() for one program.
        Run r = run(binary(name), args, {}, 60s, environment(token) + env);
        const QString what = name + u' ' + args.join(u' ');
        // Output is kept before the caller looks at the exit code, so a run that fails its check
        // is still searched. Standard output and error are joined, since a token in either counts
        // as a leak.
        m_printed.emplace_back(what, r.out + r.err);
        return r;
    }
    // Runs with the token the server issued. It is read at each call, not stored, because it is
    // not known until the server has started.
    Run nimbo(const QStringList& args, const QStringList& env = {})
    {
        return program(QStringLiteral("nimbo"), args, m_server.token, env);
    }
    // The same program and server as nimbo(), with only the token changed, so a refusal comes from
    // the token.
    Run stranger(const QStringList& args) { return program(QStringLiteral("nimbo"), args, strangerToken); }

    // nimbo run until it has settled, then SIGTERM.
    void runHost(const QString& token, const QStringList& args = {})
    {
        // A QProcess kills its child when destroyed, so a check that returns early does not leave
        // a host running.
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the first equals sign separates name from value: section 0 is the name and
        // everything from section 1 on is the value, so a value that itself holds an equals sign
        // stays whole.
        for (const QString& kv : environment(token))
            env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        host.setProcessEnvironment(env);
        host.start(binary(QStringLiteral("nimbo")), QStringList { QStringLiteral("run") } + args);
        QVERIFY(host.waitForStarted());
        QByteArray printed;
        // Three lines of output count as settled. The result is ignored on purpose: a host that
        // prints less within ten seconds is still stopped and judged by the checks below.
        spinUntil(
            [&] {
                printed += host.readAllStandardOutput() + host.readAllStandardError();
                return printed.count('\n') >= 3;
            },
            10s);
        host.terminate();
        QVERIFY(spinUntil([&] { return host.state() == QProcess::NotRunning; }, 10s));
        // Reads what arrived between the last poll and the exit, so that messages printed while
        // shutting down are searched too.
        printed += host.readAllStandardOutput() + host.readAllStandardError();
        QVERIFY2(printed.contains("Nimbo is running"), printed.constData());
        // The kit logs nothing unless asked.
        if (!args.contains(QStringLiteral("--verbose")))
            QVERIFY2(!printed.contains("nimbo.host:") && !printed.contains("nimbo.live:"), printed.constData());
        // These runs bypass program(), so they must add their output themselves.
        m_printed.emplace_back(QStringLiteral("nimbo run ") + args.join(u' '), printed);
    }

    // nimbo run --verbose while the server pushes frames that carry the token and do not
    // decode: each is logged as dropped, and none shows what it held.
    void runVerboseHost()
    {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : environment(m_server.token))
            env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        host.setProcessEnvironment(env);
        host.start(binary(QStringLiteral("nimbo")), { QStringLiteral("run"), QStringLiteral("--verbose") });
        QVERIFY(host.waitForStarted());
        QByteArray printed;
        // Output gathers in printed across calls and the count is taken over all of it, so times
        // means occurrences since the host started, not since the last call.
        const auto until = [&](const QByteArray& text, int times) {
            return spinUntil(
                [&] {
                    printed += host.readAllStandardOutput() + host.readAllStandardError();
                    return printed.count(text) >= times;
                },
                20s);
        };
        // The frames are posted only once the host reports its live stream as connected, so that
        // there is a stream to carry them.
        QVERIFY2(until("nimbo.live: connected", 1), printed.constData());
        const QByteArray token = m_server.token.toUtf8();
        // Each frame puts the token in a different place: as an unknown type, as a string where a
        // snapshot belongs, as a key inside a record, and bare, which is not JSON at all. An error
        // text that quotes the bad part would show it.
        const QByteArrayList frames { "{\"type\":\"" + token + "\"}",
            "{\"type\":\"state\",\"snapshot\":\"" + token + "\"}",
            "{\"type\":\"command\",\"record\":{\"" + token + "\":1}}", token };
        for (const QByteArray& frame : frames)
            QVERIFY(m_server.admin("POST", QStringLiteral("/admin/live"), frame));
        // The result is held back and checked after the host has stopped and its output is
        // recorded. Checking at once would return early and lose the very output that needs
        // searching. Four frames need four dropped lines.
        const bool dropped = until("nimbo.live: dropped a frame", int(frames.size()));
        host.terminate();
        QVERIFY(spinUntil([&] { return host.state() == QProcess::NotRunning; }, 10s));
        printed += host.readAllStandardOutput() + host.readAllStandardError();
        m_printed.emplace_back(QStringLiteral("nimbo run --verbose"), printed);
        QVERIFY2(dropped, printed.constData());
        // Shows that verbose logging really was on in these three categories; a silent host would
        // pass the token search without proving anything.
        for (const char* line : { "nimbo.host: back-fill", "nimbo.connection: phase:", "nimbo.store: live stream" })
            QVERIFY2(printed.contains(line), line);
    }

    // Posts to the server's admin side and returns the id in its answer. No answer, a body that
    // does not decode, and an id that is missing or not a string all give an empty string, so
    // callers check for that.
    QString admin(const QString& path, const QByteArray& body)
    {
        const auto answer = m_server.admin("POST", path, body);
        if (!answer)
            return {};
        const JSONTree tree = JSONTree::decode(*answer).valueOr(JSONTree());
        const JSONTree* id = tree.find("id");
        return id ? id->qstring().value_or(QString()) : QString();
    }

    // Where any of the tokens shows, as "what: place".
    QStringList leaks(const QByteArray& bytes, const QString& where) const
    {
        // The whole tokens, the secret part of the issued one on its own, and anything
        // shaped like a token the server issues.
        const QByteArray issued = m_server.token.toUtf8();
        // The prefix nimbo_ has six characters, so mid(6, 24) takes the 24 characters after it.
        // That catches a token printed without its prefix or cut short at the end. An empty needle
        // would match everything, which the length check in initTestCase() rules out.
        const QByteArrayList needles { issued, issued.mid(6, 24), strangerToken.toUtf8(),
            strangerToken.toUtf8().mid(6, 24) };
        static const QRegularExpression shaped(QStringLiteral("nimbo_[0-9a-f]{24,}"));
        QStringList found;
        for (const QByteArray& needle : needles)
            if (bytes.contains(needle))
                found << where + QStringLiteral(": ") + QString::fromUtf8(needle);
        // Latin-1 gives every byte one character, so images and other binary files can go through
        // the expression without decoding errors. This also finds tokens other than the two known
        // ones, such as one issued by the demo's own server.
        if (shaped.match(QString::fromLatin1(bytes)).hasMatch())
            found << where + QStringLiteral(": a token-shaped text");
        return found;
    }

private slots:
    // If a check fails here, Qt Test skips the other slots, so they may rely on the folders, the
    // server and the token.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        for (const char* folder : { "home", "runtime", "tmp", "config", "data" })
            QVERIFY(QDir().mkpath(under(QString::fromLatin1(folder))));
        // The XDG rules ask for a runtime folder that only its owner can use, and mkpath() does
        // not promise such permissions.
        QFile::setPermissions(
            under(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Real time: a command stays in its ten-second undo window while nimbo undo starts.
        QVERIFY2(m_server.start(), "nimbo-server did not start");
        // leaks() relies on this shape: a six-character prefix with well over 24 characters behind
        // it.
        QVERIFY(m_server.token.startsWith(u"nimbo_") && m_server.token.size() > 40);
    }

    // Each verb must succeed here, so that its normal output, and not just an error message, is
    // what gets searched.
    void everyVerbOnGoodDays()
    {
        const QString base = m_server.base;
        // Later steps build on these settings, and saving them gives the search a configuration
        // file to read.
        QCOMPARE(
            nimbo({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("server"), base }).exitCode, 0);
        for (const auto& [key, value] : { std::pair { "home", "37.4419,-122.1430" }, std::pair { "homeRate", "0.31" },
                 std::pair { "gasPrice", "4.59" }, std::pair { "mpg", "28" } })
            QCOMPARE(nimbo({ QStringLiteral("settings"), QStringLiteral("set"), QString::fromLatin1(key),
                               QString::fromLatin1(value) })
                         .exitCode,
                0);
        QCOMPARE(nimbo({ QStringLiteral("settings"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("server") }).exitCode, 0);

        QCOMPARE(nimbo({ QStringLiteral("status") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("status"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(
            nimbo({ QStringLiteral("connect"), QStringLiteral("--no-browser"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("pair"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("wake"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("refresh") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("1") }).exitCode, 0);

        // The id in the JSON answer is what undo needs, so send must come first and undo must
        // follow at once, within the undo window.
        const Run sent = nimbo({ QStringLiteral("send"), QStringLiteral("honk_horn"), QStringLiteral("--json") });
        QCOMPARE(sent.exitCode, 0);
        const JSONTree record = JSONTree::decode(sent.out.trimmed()).valueOr(JSONTree());
        const QString id = record.find("id") ? record.find("id")->qstring().value_or(QString()) : QString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(nimbo({ QStringLiteral("undo"), id }).exitCode, 0);
        // Two proposals, because one is confirmed and the other declined.
        const QString first = admin(QStringLiteral("/admin/propose"), R"({"command":"charge_start"})");
        const QString second = admin(QStringLiteral("/admin/propose"), R"({"command":"charge_start"})");
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QCOMPARE(nimbo({ QStringLiteral("confirm"), first }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("decline"), second, QStringLiteral("--json") }).exitCode, 0);

        runHost(m_server.token);
        runVerboseHost();
        // Turns on every Qt logging category that starts with nimbo. for ordinary verbs, so their
        // debug output is searched as well.
        const QStringList everything { QStringLiteral("QT_LOGGING_RULES=nimbo.*=true") };
        QCOMPARE(nimbo({ QStringLiteral("status") }, everything).exitCode, 0);
        QCOMPARE(
            nimbo({ QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("1") }, everything).exitCode,
            0);
        const QString log = under(QStringLiteral("data/readings.jsonl"));
        // The runs above must have left a readings log by now; sessions, savings and trends are
        // pointed at it below.
        QVERIFY(QFile::exists(log));
        QCOMPARE(nimbo({ QStringLiteral("history") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("history"), QStringLiteral("--json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("sessions"), QStringLiteral("--log"), log }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("savings"), QStringLiteral("--log"), log, QStringLiteral("--since"),
                           QStringLiteral("0"), QStringLiteral("--home-rate"), QStringLiteral("0.3"),
                           QStringLiteral("--mpg"), QStringLiteral("28"), QStringLiteral("--gas-price"),
                           QStringLiteral("4.5") })
                     .exitCode,
            0);
        QCOMPARE(nimbo({ QStringLiteral("trends"), QStringLiteral("--log"), log, QStringLiteral("--days"),
                           QStringLiteral("7") })
                     .exitCode,
            0);
        // NIMBO_SAMPLES and NIMBO_FIXTURES must be string literals set by the build, since they
        // are joined to the path while compiling.
        QCOMPARE(nimbo({ QStringLiteral("decode"), QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("statement"), QStringLiteral("--month"), QStringLiteral("2026-11"),
                           QStringLiteral("--drives"), QStringLiteral(NIMBO_FIXTURES "/statement/drives.json"),
                           QStringLiteral("--charges"), QStringLiteral(NIMBO_FIXTURES "/statement/charges.json"),
                           QStringLiteral("--gas-price"), QStringLiteral("4.5"), QStringLiteral("--mpg"),
                           QStringLiteral("28") })
                     .exitCode,
            0);
        QCOMPARE(nimbo({ QStringLiteral("demo"), QStringLiteral("--fast"), QStringLiteral("--out"),
                           under(QStringLiteral("demo")) })
                     .exitCode,
            0);
        const QString png = under(QStringLiteral("widget.png"));
        QCOMPARE(program(QStringLiteral("nimbo-widget"),
                     { QStringLiteral("--render"), png, QStringLiteral("--family"), QStringLiteral("medium") },
                     m_server.token)
                     .exitCode,
            0);
        // Confirms that the image and the settings file are really there for the final search.
        QVERIFY(QFile::exists(png));
        QVERIFY(QFile::exists(under(QStringLiteral("config/app.conf"))));
    }

    void everyVerbOnBadDays()
    {
        // A token the server never issued.
        for (const char* verb : { "status", "refresh", "wake", "pair" })
            QCOMPARE(stranger({ QString::fromLatin1(verb) }).exitCode, 1);
        QCOMPARE(stranger({ QStringLiteral("send"), QStringLiteral("honk_horn") }).exitCode, 1);
        QCOMPARE(stranger({ QStringLiteral("undo"), QStringLiteral("cmd-1") }).exitCode, 1);
        // Where only >= 0 is asked, success and an ordinary error are both accepted; the point is
        // that the run ends and its output is kept.
        QVERIFY(stranger({ QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("1") }).exitCode >= 0);
        QVERIFY(stranger({ QStringLiteral("history"), QStringLiteral("--json") }).exitCode >= 0);
        // Once quietly and once verbosely: the quiet run also checks that the host logs nothing
        // unasked, the verbose one adds its log to the search.
        runHost(strangerToken);
        runHost(strangerToken, { QStringLiteral("--verbose") });

        // No server at that address, and a remote server without https.
        const QStringList nowhere { QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9") };
        // NIMBO_SERVER still names the working server here, so exit code 1 also shows that
        // --server wins over the environment.
        QCOMPARE(nimbo(QStringList { QStringLiteral("status") } + nowhere).exitCode, 1);
        QCOMPARE(nimbo(QStringList { QStringLiteral("send"), QStringLiteral("honk_horn") } + nowhere).exitCode, 1);
        QVERIFY(
            nimbo(QStringList { QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("1") } + nowhere)
                .exitCode
            >= 0);
        runHost(m_server.token, nowhere);
        runHost(m_server.token, nowhere + QStringList { QStringLiteral("--verbose") });
        const QStringList remote { QStringLiteral("--server"), QStringLiteral("http://nimbo.example.com") };
        QCOMPARE(nimbo(QStringList { QStringLiteral("status") } + remote).exitCode, 2);
        // The settings refuse to name it at all.
        QCOMPARE(nimbo({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("server"),
                     QStringLiteral("http://nimbo.example.com") })
                     .exitCode,
            2);

        // A server that fails in every way it can.
        for (const char* fault : { "bad-body", "server-error", "drop", "unauthorized", "wrong-shape" }) {
            QVERIFY(
                m_server.admin("POST", QStringLiteral("/admin/fault"), QByteArray("{\"fault\":\"") + fault + "\"}"));
            // Three verbs for each of five faults make fifteen runs.
            for (const QStringList& args : { QStringList { QStringLiteral("status"), QStringLiteral("--json") },
                     QStringList { QStringLiteral("send"), QStringLiteral("honk_horn") },
                     QStringList { QStringLiteral("history") } })
                QVERIFY2(nimbo(args).exitCode >= 0, fault); // no crash, no hang
            // Clears the fault so that the next one acts alone and the later steps meet a working
            // server.
            QVERIFY(m_server.admin("DELETE", QStringLiteral("/admin/fault")));
        }

        // Input that does not read.
        QFile junk(under(QStringLiteral("junk.json")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("{\"response\": [1, 2");
        // Closing writes out the buffered text; without it, the program started next could find
        // the file empty.
        junk.close();
        QCOMPARE(nimbo({ QStringLiteral("decode"), junk.fileName() }).exitCode, 1);
        QCOMPARE(
            nimbo({ QStringLiteral("sessions"), QStringLiteral("--log"), under(QStringLiteral("missing")) }).exitCode,
            1);
        // The widget still exits with 0 when its snapshot does not parse, unlike decode, which
        // gives 1 for the same file.
        QCOMPARE(program(QStringLiteral("nimbo-widget"),
                     { QStringLiteral("--render"), under(QStringLiteral("junk.png")), QStringLiteral("--snapshot"),
                         junk.fileName() },
                     m_server.token)
                     .exitCode,
            0);
    }

    void nothingShowsTheToken()
    {
        // Leaks are gathered and reported together at the end, so one failure lists every place
        // and not just the first.
        QStringList found;
        for (const auto& [what, printed] : m_printed)
            found << leaks(printed, what);
        int files = 0;
        // Hidden entries must be included, because the configuration and cache folders under home
        // begin with a dot.
        QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList inFile = leaks(file.readAll(), path);
            ++files;
            // The demo's own server keeps the token it issued in a file for its owner
            // only, as nimbo-server's --token-file does; nothing else may hold one.
            if (QFileInfo(path).fileName() == u"server-token" && path.startsWith(under(QStringLiteral("demo")))) {
                QCOMPARE(
                    file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
                continue;
            }
            found << inFile;
        }
        // Guards against a search that passes because there was little to search. The good days
        // alone make 31 runs, so reaching 40 also needs part of the bad days; all steps together
        // make 66.
        QVERIFY2(m_printed.size() >= 40, qPrintable(QString::number(m_printed.size())));
        QVERIFY2(files >= 6, qPrintable(QString::number(files)));
        qInfo("%zu program runs and %d files searched", m_printed.size(), files);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }
};

// No display is needed: the widget renders in its own process, and this one only needs an event
// loop for processes and waiting.
QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
