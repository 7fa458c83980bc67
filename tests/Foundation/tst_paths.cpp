/*
 * Checks that preparing the runtime folder publishes it in XDG_RUNTIME_DIR only when it is a real
 * directory closed to other users. Each row puts something in the folder's place, calls
 * Paths::prepareRuntimeDir and then reads the environment variable. State is shared through the
 * process environment and one temporary directory, so both are reset before every row.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "Foundation/Paths.h"

#include <sys/stat.h>

class TestPaths : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    // The folder Qt would fall back to under m_tmp: the only "runtime-" entry there.
    QString fallback() const
    {
        // The System flag makes the listing include entries such as broken links and special
        // files, so whatever stands in the folder's place is found.
        const QStringList found = QDir(m_tmp.path()).entryList({ QStringLiteral("runtime-*") },
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        return found.size() == 1 ? m_tmp.filePath(found.first()) : QString();
    }

private slots:
    void init()
    {
        // Removes what the previous row left, including links and files, then recreates the root
        // that TMPDIR points to.
        QVERIFY(QDir(m_tmp.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_tmp.path()));
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void runtimeDirIsGivenOnlyWhenPrivate_data()
    {
        QTest::addColumn<QString>("before"); // what is in place of the folder beforehand
        QTest::addColumn<bool>("given");
        QTest::newRow("nothing yet") << "none" << true;
        QTest::newRow("our private folder") << "private" << true;
        QTest::newRow("a folder others can enter") << "open" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void runtimeDirIsGivenOnlyWhenPrivate()
    {
        QFETCH(QString, before);
        QFETCH(bool, given);
        if (before != u"none") {
            // Learn the folder's name from a first call, then replace it.
            Paths::prepareRuntimeDir();
            // The first call has set the variable, and a set variable is kept, so without this the
            // second call would not look at the folder again.
            qunsetenv("XDG_RUNTIME_DIR");
            const QString dir = fallback();
            QVERIFY(!dir.isEmpty());
            if (before == u"open") {
                QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
            } else if (before == u"link") {
                const QString elsewhere = m_tmp.filePath(QStringLiteral("elsewhere"));
                QVERIFY(QDir().rename(dir, elsewhere));
                // The target keeps its private permissions, so a refusal can come only from the
                // path being a link.
                QVERIFY(QFile::link(elsewhere, dir));
            } else if (before == u"file") {
                QVERIFY(QDir().rmdir(dir));
                QFile file(dir);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }

        Paths::prepareRuntimeDir();
        const QString dir = fallback();
        QVERIFY(!dir.isEmpty());
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), given ? dir : QString());
        if (given) {
            const QFileInfo info(dir);
            QVERIFY(info.isDir() && !info.isSymLink());
            // In Qt's permission flags these bits are those of the group and of others; none may
            // be set.
            QCOMPARE(info.permissions() & 0x0077, QFileDevice::Permissions());
        }
    }

    void aSetRuntimeDirIsKept()
    {
        qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
        Paths::prepareRuntimeDir();
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/4242"));
        // With the variable already set, no folder of its own may be created.
        QVERIFY(fallback().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
