// The Debian package as `cpack -G DEB` makes it from this build: named as apt expects,
// holding the installed tree under /usr, with its dependencies worked out from the
// programs, and programs that still run once stripped.
#include "Foundation/Version.h"

#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using TestSupport::Run;

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_deb;
    QString m_dpkgDeb;

    Run dpkgDeb(const QStringList& args) const { return TestSupport::run(m_dpkgDeb, args, {}, 120s); }

private slots:
    void initTestCase()
    {
#ifdef NIMBO_INSTRUMENTED_BUILD
        QSKIP("a package of sanitizer-instrumented programs is nothing to ship; the normal build packages");
#endif
        QVERIFY(m_out.isValid());
        m_dpkgDeb = QStandardPaths::findExecutable(u"dpkg-deb"_s);
        QVERIFY2(!QStandardPaths::findExecutable(u"dpkg-shlibdeps"_s).isEmpty(),
            "dpkg-shlibdeps is missing: scripts/setup.sh --with-test-tools installs the tools of these tests");
        QVERIFY(!m_dpkgDeb.isEmpty());
        const QString config = QStringLiteral(NIMBO_BIN_DIR "/CPackConfig.cmake");
        const Run cpack = TestSupport::run(
            QStringLiteral(NIMBO_CPACK), { u"-G"_s, u"DEB"_s, u"--config"_s, config, u"-B"_s, m_out.path() }, {}, 280s);
        QVERIFY2(cpack.exitCode == 0, QByteArray(cpack.out + cpack.err).constData());
        const QStringList debs = QDir(m_out.path()).entryList({ u"*.deb"_s });
        QCOMPARE(debs.size(), 1);
        m_deb = m_out.path() + u'/' + debs.first();
        qInfo().noquote() << "made" << debs.first();
    }

    void namedAsAptExpects()
    {
        QVERIFY2(
            QRegularExpression(u"^nimbo_"_s + QRegularExpression::escape(Version::number()) + u"_[a-z0-9]+\\.deb$"_s)
                .match(QFileInfo(m_deb).fileName())
                .hasMatch(),
            qPrintable(m_deb));
        const Run package = dpkgDeb({ u"--field"_s, m_deb, u"Package"_s, u"Version"_s });
        QCOMPARE(QString::fromUtf8(package.out), u"Package: nimbo\nVersion: "_s + Version::number() + u'\n');
    }

    void dependenciesComeFromThePrograms()
    {
        const Run fields = dpkgDeb({ u"--field"_s, m_deb, u"Depends"_s });
        QCOMPARE(fields.exitCode, 0);
        const QString depends = QString::fromUtf8(fields.out).trimmed();
        qInfo().noquote() << depends;
        QStringList names;
        for (const QString& d : depends.split(u", "_s))
            names << d.section(u' ', 0, 0);
        for (const QString& library : { u"libc6"_s, u"libqt6core6"_s, u"libqt6gui6"_s, u"libqt6network6"_s,
                 u"libqt6websockets6"_s, u"libqt6httpserver6"_s, u"libsecret-1-0"_s, u"libsimdjson14"_s,
                 u"libqt6charts6"_s })
            QVERIFY2(names.contains(library), qPrintable(library + u" in "_s + depends));
        // Qt's libraries must be at least the ones we built against (some libraries, such as
        // libxcb1, publish no version, so only Qt's are checked).
        for (const QString& d : depends.split(u", "_s))
            if (d.startsWith(u"libqt6"_s))
                QVERIFY2(d.contains(u'('), qPrintable(d + u" has no version bound"_s));
    }

    void holdsTheInstalledTree()
    {
        const Run contents = dpkgDeb({ u"--contents"_s, m_deb });
        QCOMPARE(contents.exitCode, 0);
        const QString listing = QString::fromUtf8(contents.out);
        qInfo().noquote() << listing;
        for (const QString& path : { u"./usr/bin/nimbo"_s, u"./usr/bin/nimbo-widget"_s, u"./usr/bin/nimbo-server"_s,
                 u"./usr/libexec/nimbo/nimbo-tray"_s, u"./usr/libexec/nimbo/nimbo-app-tour"_s,
                 u"./usr/" NIMBO_CHART_MODULE ""_s, u"./usr/" NIMBO_NETWORK_MODULE ""_s,
                 u"./usr/share/applications/app.nimbo.NimboWidget.desktop"_s,
                 u"./usr/share/icons/hicolor/scalable/apps/app.nimbo.Nimbo.svg"_s,
                 u"./usr/share/icons/hicolor/48x48/apps/app.nimbo.Nimbo.png"_s, u"./usr/share/man/man1/nimbo.1.gz"_s,
                 u"./usr/share/bash-completion/completions/nimbo"_s, u"./usr/lib/systemd/user/nimbo.service"_s,
                 u"./usr/lib/systemd/user/nimbo-server.service"_s })
            QVERIFY2(listing.contains(u' ' + path + u'\n'), qPrintable(path));
        QVERIFY2(!listing.contains(QStringLiteral(NIMBO_BIN_DIR)), "no path of the build");
        // Owned by root, as dpkg installs them.
        QVERIFY(!listing.contains(QRegularExpression(u"^\\S+ (?!root/root)"_s, QRegularExpression::MultilineOption)));
    }

    void programsRunOnceUnpacked()
    {
        const QString root = m_out.path() + u"/root"_s;
        QCOMPARE(dpkgDeb({ u"--extract"_s, m_deb, root }).exitCode, 0);
        for (const QString& program : { u"nimbo"_s, u"nimbo-widget"_s, u"nimbo-server"_s }) {
            const Run version = TestSupport::run(root + u"/usr/bin/"_s + program, { u"--version"_s });
            QCOMPARE(QString::fromUtf8(version.out), program + u' ' + Version::number() + u'\n');
        }
        // The services name the packaged programs, not the staging folder CPack installed into.
        for (const auto& [unit, start] : { std::pair { "nimbo.service", "\nExecStart=/usr/bin/nimbo run\n" },
                 std::pair { "nimbo-server.service", "\nExecStart=/usr/bin/nimbo-server --fleet %E/Nimbo/relay.json\n" } }) {
            QFile file(root + u"/usr/lib/systemd/user/"_s + QLatin1String(unit));
            QVERIFY2(file.open(QIODevice::ReadOnly), unit);
            QVERIFY2(file.readAll().contains(start), unit);
        }
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
