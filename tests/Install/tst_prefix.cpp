// The build installed into a fresh prefix, as a distribution would: every file in its
// place and nothing else, the desktop's own validators content, and every program,
// manual page and completion working from there.
#include "Foundation/JSONTree.h"
#include "Foundation/Version.h"

#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using TestSupport::Run;

namespace {
const QString buildDir = QStringLiteral(NIMBO_BIN_DIR);
const QString sourceDir = QStringLiteral(NIMBO_SAMPLES).section(u'/', 0, -2);
const QList<int> iconSizes { 16, 22, 24, 32, 48, 64, 128, 256, 512 };

QString missingTool(const QString& name)
{
    return name + u" is missing: scripts/setup.sh --with-test-tools installs the tools of these tests"_s;
}

Run run(const QString& program, const QStringList& args, const QStringList& env = {})
{
    return TestSupport::run(program, args, {}, 120s, env);
}

QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// What bash does at a Tab, given the completion file and the words so far: it calls the
// function the program's completion registered with the program, the word being
// completed and the one before it.
const QString bashTab = uR"(source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
spec=($(complete -p "$1"))
"${spec[-2]}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}")"_s;

QStringList longOptions(const QString& help)
{
    QStringList options;
    for (const auto& m : QRegularExpression(u"--[a-z][a-z0-9-]*"_s).globalMatch(help))
        if (!options.contains(m.captured()))
            options << m.captured();
    return options;
}
} // namespace

class TestPrefix : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_prefix; // <root>/usr, so that tree validators find it where they look
    bool m_app = false;
    QStringList m_programs { u"nimbo"_s, u"nimbo-widget"_s, u"nimbo-server"_s };

    QString installed(const QString& relative) const { return m_prefix + u'/' + relative; }

    Run runInstalled(const QString& program, const QStringList& args) const
    {
        // Away from the build tree and the owner's own files.
        return run(installed(u"bin/"_s + program), args,
            { u"NIMBO_CONFIG_DIR="_s + m_root.path() + u"/config"_s,
                u"NIMBO_DATA_DIR="_s + m_root.path() + u"/data"_s });
    }

    QByteArray manPage(const QString& program) const
    {
        return run(u"gzip"_s, { u"-dc"_s, installed(u"share/man/man1/"_s + program + u".1.gz"_s) }).out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_prefix = m_root.path() + u"/usr"_s;
        m_app = QFile::exists(buildDir + u"/nimbo-app/nimbo-app"_s);
        if (m_app)
            m_programs << u"nimbo-app"_s;
        const Run install = TestSupport::run(
            QStringLiteral(NIMBO_CMAKE), { u"--install"_s, buildDir, u"--prefix"_s, m_prefix }, {}, 240s);
        QVERIFY2(install.exitCode == 0, QByteArray(install.out + install.err).constData());
    }

    // Exactly the files a package should hold: no helper, test or build leftovers.
    void treeHoldsWhatIsInstalled()
    {
        QStringList expected { u"share/applications/app.nimbo.NimboWidget.desktop"_s,
            u"share/icons/hicolor/scalable/apps/app.nimbo.Nimbo.svg"_s, u"lib/systemd/user/nimbo.service"_s,
            u"lib/systemd/user/nimbo-server.service"_s, u"libexec/nimbo/nimbo-tray"_s };
        for (int size : iconSizes)
            expected << u"share/icons/hicolor/%1x%1/apps/app.nimbo.Nimbo.png"_s.arg(size);
        for (const QString& p : m_programs)
            expected << u"bin/"_s + p << u"share/man/man1/"_s + p + u".1.gz"_s
                     << u"share/bash-completion/completions/"_s + p << u"share/zsh/vendor-completions/_"_s + p
                     << u"share/fish/vendor_completions.d/"_s + p + u".fish"_s;
        // The app's menu entry and metadata come with the app, never without it.
        if (m_app)
            expected << u"share/applications/app.nimbo.Nimbo.desktop"_s
                     << u"share/metainfo/app.nimbo.Nimbo.metainfo.xml"_s << u"" NIMBO_CHART_MODULE ""_s
                     << u"" NIMBO_NETWORK_MODULE ""_s << u"libexec/nimbo/nimbo-app-tour"_s;

        QStringList found;
        QDirIterator it(m_prefix, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(m_prefix).relativeFilePath(it.next());
        QStringList missing;
        for (const QString& f : expected)
            if (!found.contains(f))
                missing << f;
        QStringList extra;
        for (const QString& f : found)
            if (!expected.contains(f))
                extra << f;
        QVERIFY2(missing.isEmpty(), qPrintable(u"missing: "_s + missing.join(u", "_s)));
        QVERIFY2(extra.isEmpty(), qPrintable(u"not expected: "_s + extra.join(u", "_s)));
    }

    void desktopEntriesAreValidAndPointAtInstalledFiles()
    {
        const QString validate = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        QVERIFY2(!validate.isEmpty(), qPrintable(missingTool(u"desktop-file-validate"_s)));
        const QStringList entries = QDir(installed(u"share/applications"_s)).entryList({ u"*.desktop"_s });
        QCOMPARE(entries.size(), m_app ? 2 : 1);
        for (const QString& name : entries) {
            const QString path = installed(u"share/applications/"_s + name);
            const Run checked = run(validate, { path });
            QVERIFY2(checked.exitCode == 0 && checked.out.isEmpty() && checked.err.isEmpty(),
                QByteArray(checked.out + checked.err).constData());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString entry = text(file.readAll());
            const QString exec = QRegularExpression(u"\nExec=([^ \n]+)"_s).match(entry).captured(1);
            QVERIFY2(QFile::exists(installed(u"bin/"_s + exec)), qPrintable(name + u" runs "_s + exec));
            const QString icon = QRegularExpression(u"\nIcon=([^\n]+)"_s).match(entry).captured(1);
            QVERIFY2(QFile::exists(installed(u"share/icons/hicolor/scalable/apps/"_s + icon + u".svg"_s)),
                qPrintable(name + u" shows the icon "_s + icon));
        }
    }

    void metadataIsValid()
    {
        const QString appstream = QStandardPaths::findExecutable(u"appstreamcli"_s);
        QVERIFY2(!appstream.isEmpty(), qPrintable(missingTool(u"appstreamcli"_s)));
        // The metadata is made whether or not the app is there to install it with.
        const QString metainfo = m_app ? installed(u"share/metainfo/app.nimbo.Nimbo.metainfo.xml"_s)
                                       : buildDir + u"/packaging/app.nimbo.Nimbo.metainfo.xml"_s;
        const Run checked = run(appstream, { u"validate"_s, u"--no-net"_s, metainfo });
        QVERIFY2(checked.exitCode == 0, QByteArray(checked.out + checked.err).constData());
        if (m_app) {
            // The tree as a whole: the metadata's launchable entry and its icon are there.
            const Run tree = run(appstream, { u"validate-tree"_s, u"--no-net"_s, m_root.path() });
            QVERIFY2(tree.exitCode == 0, QByteArray(tree.out + tree.err).constData());
        }

        QFile file(metainfo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString xml = text(file.readAll());
        QVERIFY2(xml.contains(u"<release version=\""_s + Version::number() + u'"'), "the release is this version");
        // Every screenshot is one of the pictures in docs/.
        int screenshots = 0;
        for (const auto& m : QRegularExpression(u"<image[^>]*>[^<]*/docs/([^<]+)</image>"_s).globalMatch(xml)) {
            QVERIFY2(QFile::exists(sourceDir + u"/docs/"_s + m.captured(1)), qPrintable(m.captured(1)));
            ++screenshots;
        }
        QVERIFY(screenshots >= 1);
    }

    void programsAnswerFromThePrefix_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString& p : m_programs)
            QTest::newRow(qPrintable(p)) << p;
    }
    void programsAnswerFromThePrefix()
    {
        QFETCH(QString, program);
        const Run version = runInstalled(program, { u"--version"_s });
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(text(version.out), program + u' ' + Version::number() + u'\n');
        const Run help = runInstalled(program, { u"--help"_s });
        QVERIFY2(help.exitCode == 0, help.err.constData());
        QVERIFY2(text(help.out).contains(program), help.out.constData());
    }

    // The pages hold the help of the installed programs: every option it names, and for
    // nimbo every verb's own help.
    void manualPagesAreTheProgramsHelp_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args"); // the help shown in the page
        for (const QString& p : m_programs)
            QTest::newRow(qPrintable(p)) << p << QStringList { u"--help"_s };
        for (const QString& verb : { u"decode"_s, u"run"_s, u"settings"_s, u"statement"_s })
            QTest::newRow(qPrintable(u"nimbo "_s + verb)) << u"nimbo"_s << QStringList { verb, u"--help"_s };
    }
    void manualPagesAreTheProgramsHelp()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        const QString page = text(manPage(program));
        QVERIFY2(page.startsWith(u".\\\""_s) || page.startsWith(u".TH"_s), "a manual page");
        QVERIFY2(page.contains(u".TH "_s + program.toUpper() + u" \"1\""_s), "section 1, named after the program");
        QVERIFY2(page.contains(program + u' ' + Version::number()), "the version is the program's");
        if (args.size() > 1)
            QVERIFY2(page.contains(u".SS \"nimbo "_s + args.first() + u'"'), "the verb has its own part");
        const Run help = runInstalled(program, args);
        QCOMPARE(help.exitCode, 0);
        const QStringList options = longOptions(text(help.out));
        QVERIFY(!options.isEmpty());
        for (const QString& option : options)
            QVERIFY2(page.contains(QString(option).replace(u'-', u"\\-"_s)), qPrintable(option));
    }

    // man formats every page without a complaint from the typesetter.
    void manualPagesRender()
    {
        const QString man = QStandardPaths::findExecutable(u"man"_s);
        QVERIFY2(!man.isEmpty(), qPrintable(missingTool(u"man"_s)));
        for (const QString& program : m_programs) {
            const Run shown = run(man,
                { u"--warnings"_s, u"-E"_s, u"UTF-8"_s, u"-l"_s,
                    installed(u"share/man/man1/"_s + program + u".1.gz"_s) },
                { u"MANWIDTH=100"_s, u"LC_ALL=C.UTF-8"_s });
            QVERIFY2(shown.exitCode == 0 && shown.err.isEmpty(), qPrintable(program + u": "_s + text(shown.err)));
            QVERIFY2(text(shown.out).contains(u"--version"_s), qPrintable(program));
        }
    }

    void completionsOfferVerbsAndOptions_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QStringList>("words"); // the last one is being completed
        QTest::addColumn<QStringList>("offered");
        for (const QString& shell : { u"bash"_s, u"fish"_s }) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(shell + u": "_s + QLatin1String(name)));
            };
            row("verbs") << shell << QStringList { u"nimbo"_s, u"de"_s }
                         << QStringList { u"decline"_s, u"decode"_s, u"demo"_s };
            row("version") << shell << QStringList { u"nimbo"_s, u"--ver"_s } << QStringList { u"--version"_s };
            row("a verb's options") << shell << QStringList { u"nimbo"_s, u"decode"_s, u"--re"_s }
                                    << QStringList { u"--read-at"_s };
            row("another verb's options")
                << shell << QStringList { u"nimbo"_s, u"statement"_s, u"--gas"_s } << QStringList { u"--gas-price"_s };
            row("no verb after a verb") << shell << QStringList { u"nimbo"_s, u"decode"_s, u"de"_s } << QStringList {};
            row("widget") << shell << QStringList { u"nimbo-widget"_s, u"--ren"_s } << QStringList { u"--render"_s };
            row("server") << shell << QStringList { u"nimbo-server"_s, u"--token"_s }
                          << QStringList { u"--token-file"_s };
        }
    }
    void completionsOfferVerbsAndOptions()
    {
        QFETCH(QString, shell);
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        const QString path = QStandardPaths::findExecutable(shell);
        QVERIFY2(!path.isEmpty(), qPrintable(missingTool(shell)));
        Run completed;
        if (shell == u"bash") {
            const QString file = installed(u"share/bash-completion/completions/"_s + words.first());
            // What bash does at a Tab: the words so far, the index of the last, then the
            // function the program's completion registered.
            completed
                = run(path, QStringList { u"--norc"_s, u"--noprofile"_s, u"-c"_s, bashTab, u"bash"_s, file } + words);
        } else {
            const QString file = installed(u"share/fish/vendor_completions.d/"_s + words.first() + u".fish"_s);
            // In an empty folder, so that no file name is offered besides.
            const QString empty = m_root.path() + u"/empty"_s;
            QVERIFY(QDir().mkpath(empty));
            completed = run(path,
                { u"--no-config"_s, u"-c"_s, u"cd $argv[3]; source $argv[1]; complete -C $argv[2]"_s, file,
                    words.join(u' '), empty });
        }
        QVERIFY2(completed.exitCode == 0, completed.err.constData());
        QStringList got;
        for (const QString& line : text(completed.out).split(u'\n', Qt::SkipEmptyParts))
            got << line.section(u'\t', 0, 0);
        got.sort();
        QCOMPARE(got, offered);
    }

    void zshCompletionsParse()
    {
        const QString zsh = QStandardPaths::findExecutable(u"zsh"_s);
        QVERIFY2(!zsh.isEmpty(), qPrintable(missingTool(u"zsh"_s)));
        for (const QString& program : m_programs) {
            const QString file = installed(u"share/zsh/vendor-completions/_"_s + program);
            const Run parsed = run(zsh, { u"-n"_s, file });
            QVERIFY2(parsed.exitCode == 0 && parsed.err.isEmpty(), qPrintable(program + u": "_s + text(parsed.err)));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readLine().startsWith(QByteArray("#compdef " + program.toUtf8())));
        }
    }

    void iconsAreTheGlyphAtEverySize()
    {
        const QString svg = installed(u"share/icons/hicolor/scalable/apps/app.nimbo.Nimbo.svg"_s);
        const QImage large = QImage(installed(u"share/icons/hicolor/256x256/apps/app.nimbo.Nimbo.png"_s))
                                 .convertToFormat(QImage::Format_ARGB32);
        for (int size : iconSizes) {
            const QImage png(installed(u"share/icons/hicolor/%1x%1/apps/app.nimbo.Nimbo.png"_s.arg(size)));
            QCOMPARE(png.size(), QSize(size, size));
            QVERIFY2(png.hasAlphaChannel() && png.pixelColor(0, 0).alpha() == 0, "corners are transparent");
        }
        // The accent of the glyph's arc is in it.
        bool accent = false;
        for (int y = 0; y < large.height() && !accent; ++y)
            for (int x = 0; x < large.width() && !accent; ++x)
                accent = large.pixelColor(x, y) == QColor(0xE1, 0x06, 0x00);
        QVERIFY(accent);

        // The scalable icon is the same drawing.
        QImageReader reader(svg);
        reader.setScaledSize(QSize(256, 256));
        const QImage scalable = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!scalable.isNull(), qPrintable(u"the SVG loads: "_s + reader.errorString()));
        QCOMPARE(scalable.size(), large.size());
        qint64 difference = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const QColor a = scalable.pixelColor(x, y);
                const QColor b = large.pixelColor(x, y);
                difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                    + std::abs(a.blue() - b.blue()) + std::abs(a.alpha() - b.alpha());
            }
        const double perChannel = double(difference) / (256.0 * 256 * 4);
        QVERIFY2(perChannel < 2, qPrintable(u"mean difference per channel: "_s + QString::number(perChannel)));
    }

    // The app's tour, a program of its own in libexec, loads the app's modules from the
    // prefix: it reaches its server through the network module, and its trends screen holds
    // the charts themselves, not the sentence that stands in for a missing chart module.
    void appDrawsItsChartsFromThePrefix()
    {
        if (!m_app)
            QSKIP("This build has no nimbo-app.");
        const QString out = m_root.path() + u"/tour"_s;
        const Run tour = runInstalled(u"nimbo-app"_s, { u"--tour"_s, out });
        QVERIFY2(tour.exitCode == 0, QByteArray(tour.out + tour.err).constData());
        QFile file(out + u"/accessibility.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto tree = JSONTree::decode(file.readAll());
        QVERIFY(tree);
        const JSONTree* screens = tree->find("screens");
        const JSONTree* trends = screens ? screens->find("trends") : nullptr;
        QVERIFY(trends && trends->array());
        QStringList names;
        for (const JSONTree& element : *trends->array())
            if (const JSONTree* name = element.find("name"); name && name->qstring())
                names << *name->qstring();
        QVERIFY2(names.contains(u"Tyre pressures"_s) && names.contains(u"Range on a full battery"_s),
            qPrintable(names.join(u", "_s)));
    }

    // Each user service runs its installed program, and systemd's own checks pass on it:
    // the host, and the owner's own Nimbo service with its settings in the config folder.
    void userServicesRunTheInstalledPrograms_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("command"); // after the prefix
        QTest::newRow("host") << u"nimbo.service"_s << u"/bin/nimbo run"_s;
        QTest::newRow("relay") << u"nimbo-server.service"_s << u"/bin/nimbo-server --fleet %E/Nimbo/relay.json"_s;
    }
    void userServicesRunTheInstalledPrograms()
    {
        QFETCH(QString, unit);
        QFETCH(QString, command);
        QFile file(installed(u"lib/systemd/user/"_s + unit));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString contents = text(file.readAll());
        QVERIFY2(contents.contains(u"\nExecStart="_s + m_prefix + command + u'\n'), qPrintable(contents));
        QVERIFY(contents.contains(u"\nRestart=on-failure\n"_s));
        // The sandbox: the home folder is read-only but for Nimbo's own folders.
        QVERIFY(contents.contains(u"\nProtectHome=read-only\n"_s));
        QVERIFY(contents.contains(u"\nReadWritePaths=%E/Nimbo %h/.local/share/Nimbo\n"_s));
        const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
        QVERIFY2(!analyze.isEmpty(), qPrintable(missingTool(u"systemd-analyze"_s)));
        // A user manager's checks need a runtime folder of the user's own.
        const QString runtime = m_root.path() + u"/runtime"_s;
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const Run verified = run(
            analyze, { u"verify"_s, u"--user"_s, u"--man=no"_s, file.fileName() }, { u"XDG_RUNTIME_DIR="_s + runtime });
        QVERIFY2(verified.exitCode == 0 && verified.err.isEmpty(), QByteArray(verified.out + verified.err).constData());
    }
};

QTEST_MAIN(TestPrefix)
#include "tst_prefix.moc"
