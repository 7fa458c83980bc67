// What the app's start loads: the window paints without Qt Charts, which comes with the
// History place's charts when that place is first opened.
#include "AppHost.h"
#include "AppWindow.h"
#include "DayChart.h"
#include "HistoryPlace.h"
#include "Keychain.h"
#include "TrendsCard.h"

#include "Foundation/SettingsStore.h"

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

        // The place's charts are Qt Charts' views, from the module beside the build or install.
        const TrendsCard* trends = window.history()->trends();
        QVERIFY(loaded("libQt6Charts"));
        QVERIFY(trends->tiresChart()->widget()->inherits("QChartView"));
        QVERIFY(trends->rangeChart()->widget()->inherits("QChartView"));
    }
};

QTEST_MAIN(TestStartLibraries)
#include "tst_startlibraries.moc"
