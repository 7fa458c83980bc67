// What the app's start loads: the program does not bring Qt Network, WebSockets or Charts;
// the window paints without the app's network module, which comes with the host, nor Qt
// Charts, which comes with the History place's charts when that place is first opened.
#include "AppHost.h"
#include "AppWindow.h"
#include "DayChart.h"
#include "HistoryPlace.h"
#include "Keychain.h"
#include "TrendsCard.h"

#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"

#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <link.h>
#endif

namespace {

// Whether a library whose file name starts with `name` is loaded in this process.
bool loaded(const char* name)
{
#ifdef Q_OS_LINUX
    struct Search {
        QByteArray name;
        bool found = false;
    } search { name };
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const QByteArray path(info->dlpi_name);
            s->found = s->found || path.mid(path.lastIndexOf('/') + 1).startsWith(s->name);
            return 0;
        },
        &search);
    return search.found;
#else
    Q_UNUSED(name);
    return false;
#endif
}

} // namespace

class TestStartLibraries : public QObject {
    Q_OBJECT

private slots:
    void chartsLoadWithTheHistoryPlace()
    {
#ifndef Q_OS_LINUX
        QSKIP("Reads the loaded libraries the way Linux lists them.");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        AppHost::Options options;
        options.defaults = std::make_shared<MemorySettingsStore>();
        // Set up: the window opens on the check of the connection, and the host loads the
        // network module when it starts.
        QVERIFY(HostSettings(*options.defaults).set(QStringLiteral("server"), QStringLiteral("http://127.0.0.1:9")));
        options.shared = std::make_shared<MemorySettingsStore>();
        options.readingsPath = dir.filePath(QStringLiteral("readings.jsonl"));
        options.keychain = std::make_shared<ProcessKeychain>();
        AppHost app(std::move(options));
        AppWindow window(app);
        window.resize(760, 640);
        bool painted = false;
        connect(&window, &AppWindow::firstPainted, this, [&] { painted = true; });
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(painted, 30000);
        QVERIFY(!loaded("libQt6Charts"));
        QVERIFY(!loaded("libnimbo-charts"));
        QVERIFY(!loaded("libnimbo-network"));

        QVERIFY(app.start());
        QVERIFY(loaded("libnimbo-network"));
        QVERIFY(app.host());

        // The place's charts are Qt Charts' views, from the module beside the build or install.
        const TrendsCard* trends = window.history()->trends();
        QVERIFY(loaded("libQt6Charts"));
        QVERIFY(trends->tiresChart()->widget()->inherits("QChartView"));
        QVERIFY(trends->rangeChart()->widget()->inherits("QChartView"));
    }

    void theProgramLinksNoNetworkOrCharts()
    {
#if !defined(Q_OS_LINUX) || defined(NIMBO_INSTRUMENTED_BUILD)
        QSKIP("Lists the libraries with ldd, of a program linked as it ships.");
#endif
        const TestSupport::Run run
            = TestSupport::run(QStringLiteral("ldd"), { TestSupport::binary(QStringLiteral("nimbo-app")) });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("libQt6Widgets"), run.out.constData());
        for (const char* library : { "libQt6Network", "libQt6WebSockets", "libQt6HttpServer", "libQt6Charts" })
            QVERIFY2(!run.out.contains(library), library);
    }
};

QTEST_MAIN(TestStartLibraries)
#include "tst_startlibraries.moc"
