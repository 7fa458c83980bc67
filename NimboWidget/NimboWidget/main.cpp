// nimbo-widget: plays the desktop widget framework. It asks the provider for a timeline
// and draws its entry, into a PNG (--render) or in a small frameless desktop window
// that asks again whenever the stored snapshot changes.
#include "NimboWidgetView.h"
#include "Provider.h"
#include "SnapshotWatcher.h"

#include "Foundation/Paths.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/Version.h"
#include "NimboRing/RingGeometry.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QContextMenuEvent>
#include <QFile>
#include <QImageWriter>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

using namespace NimboWidget;

namespace {

void complain(const QString& message)
{
    std::fprintf(stderr, "nimbo-widget: %s\n", qPrintable(message));
}

std::optional<Family> familyNamed(const QString& name)
{
    if (name == u"small")
        return Family::small;
    if (name == u"medium")
        return Family::medium;
    return std::nullopt;
}

class WidgetWindow : public QWidget {
public:
    WidgetWindow(Family family, double scale)
        : m_family(family)
        , m_scale(scale)
        , m_watcher(
              FileSettingsStore(Paths::configDir() + u'/' + WidgetSnapshot::suite + QStringLiteral(".conf")).path())
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnBottomHint);
        setWindowTitle(displayName);
        setAccessibleDescription(description);
        QObject::connect(&m_watcher, &SnapshotWatcher::changed, this, [this] { reload(); });
        // Relative times ("Read 5 minutes ago") age while the entry stays up.
        m_age.setInterval(60 * 1000);
        QObject::connect(&m_age, &QTimer::timeout, this, [this] { rebuild(); });
        m_age.start();
        reload();
    }

private:
    void reload()
    {
        m_entry = currentEntry(m_provider, m_family);
        rebuild();
    }

    void rebuild()
    {
        m_view = std::make_unique<NimboWidgetView>(m_family, m_entry);
        setFixedSize((NimboWidgetView::familySize(m_family) * m_scale).toSize());
        setAccessibleName(ringAccessibilityLabel(m_view->content().ringLevel, m_view->content().ringMood));
        update();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.scale(m_scale, m_scale);
        m_view->paint(p, NimboWidgetView::familySize(m_family));
    }

    // A frameless window moves by dragging it anywhere.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            m_dragFrom = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_dragFrom && (e->buttons() & Qt::LeftButton))
            move(e->globalPosition().toPoint() - *m_dragFrom);
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_dragFrom.reset(); }

    void contextMenuEvent(QContextMenuEvent* e) override
    {
        QMenu menu(this);
        QAction* small = menu.addAction(QStringLiteral("Small"));
        QAction* medium = menu.addAction(QStringLiteral("Medium"));
        small->setCheckable(true);
        medium->setCheckable(true);
        small->setChecked(m_family == Family::small);
        medium->setChecked(m_family == Family::medium);
        menu.addSeparator();
        QAction* quit = menu.addAction(QStringLiteral("Quit"));
        QAction* chosen = menu.exec(e->globalPos());
        if (chosen == quit)
            close();
        else if (chosen == small || chosen == medium) {
            m_family = chosen == small ? Family::small : Family::medium;
            reload();
        }
    }

    Family m_family;
    double m_scale;
    Provider m_provider;
    SnapshotWatcher m_watcher;
    Entry m_entry;
    std::unique_ptr<NimboWidgetView> m_view;
    QTimer m_age;
    std::optional<QPoint> m_dragFrom;
};

bool wantsWindow(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--render") || !std::strncmp(a, "--render=", 9) || !std::strcmp(a, "--help")
            || !std::strcmp(a, "-h") || !std::strcmp(a, "--help-all") || !std::strcmp(a, "-v")
            || !std::strcmp(a, "--version"))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool window = wantsWindow(argc, argv);
    // Drawing into a file needs no display; the offscreen platform also starts fastest.
    if (!window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Paths::prepareRuntimeDir();
    std::unique_ptr<QGuiApplication> app(window ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("nimbo-widget"));
    QCoreApplication::setApplicationVersion(Version::number());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Nimbo's desktop widget: %1\n\n"
                       "Without --render, shows the widget in a small frameless window that follows the snapshot\n"
                       "the host stores in the shared settings (drag it to move it; right-click for size and Quit).\n"
                       "With --render, draws the current entry into a PNG file and exits.")
            .arg(description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption renderOption(
        QStringLiteral("render"), QStringLiteral("Draw the entry into <file> (PNG) and exit."), QStringLiteral("file"));
    const QCommandLineOption familyOption(QStringLiteral("family"), QStringLiteral("small or medium (default: small)."),
        QStringLiteral("family"), QStringLiteral("small"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
        QStringLiteral("Pixels per point, from 0.25 to 8 (default: 1)."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption snapshotOption(QStringLiteral("snapshot"),
        QStringLiteral("With --render: draw the snapshot stored in <file> (its stored JSON form) instead of the\n"
                       "one in the shared settings. A file that does not decode draws the empty snapshot."),
        QStringLiteral("file"));
    parser.addOptions({ renderOption, familyOption, scaleOption, snapshotOption });
    parser.process(*app);

    if (!parser.positionalArguments().isEmpty()) {
        complain(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
        return 2;
    }
    const std::optional<Family> family = familyNamed(parser.value(familyOption));
    if (!family) {
        complain(QStringLiteral("the family must be small or medium, not \"%1\"").arg(parser.value(familyOption)));
        return 2;
    }
    bool scaleOk = false;
    const double scale = parser.value(scaleOption).toDouble(&scaleOk);
    if (!scaleOk || !(scale >= 0.25 && scale <= 8)) {
        complain(
            QStringLiteral("the scale must be a number from 0.25 to 8, not \"%1\"").arg(parser.value(scaleOption)));
        return 2;
    }
    if (parser.isSet(snapshotOption) && !parser.isSet(renderOption)) {
        complain(QStringLiteral("--snapshot goes with --render"));
        return 2;
    }

    registerWidgetFonts();

    if (!window) {
        Provider::Loader load = [] { return WidgetSnapshot::load(); };
        if (parser.isSet(snapshotOption)) {
            QFile file(parser.value(snapshotOption));
            if (!file.open(QIODevice::ReadOnly)) {
                complain(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            load = [bytes]() -> std::optional<WidgetSnapshot> {
                auto decoded = Json::decode<WidgetSnapshot>(bytes);
                if (!decoded)
                    return std::nullopt;
                return std::move(decoded).value();
            };
        }
        const Provider provider(systemNow, load);
        const NimboWidgetView view(*family, currentEntry(provider, *family));
        const QImage image = view.render(scale);
        QImageWriter writer(parser.value(renderOption), "png");
        if (!writer.write(image)) {
            complain(QStringLiteral("cannot write %1: %2").arg(parser.value(renderOption), writer.errorString()));
            return 1;
        }
        return 0;
    }

    WidgetWindow widget(*family, scale);
    widget.show();
    return app->exec();
}
