/*
 * Settles whether motion is reduced, from the first source that answers. The constructor tries the
 * environment and the app setting; failing both, it filters the application's events until the
 * first paint and then queues askGnome(). That answer arrives later through set(), so enabled()
 * reads false until then and users of the value need changed() to follow it.
 */
#include "ReduceMotion.h"

#include "Foundation/SettingsStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>

ReduceMotion& ReduceMotion::instance()
{
    static ReduceMotion* shared = new ReduceMotion; // lives as long as the process
    return *shared;
}

std::optional<bool> ReduceMotion::fromGnomeAnswer(const QByteArray& answer)
{
    // gsettings ends its answer with a newline, so "false\n" becomes "false" and yields true.
    // Other text, empty included, yields no answer and leaves the value as it was.
    const QByteArray a = answer.trimmed();
    if (a == "true")
        return false;
    if (a == "false")
        return true;
    return std::nullopt;
}

ReduceMotion::ReduceMotion()
{
    const QByteArray env = qgetenv("NIMBO_REDUCE_MOTION").trimmed();
    // Unset or any other text, such as "yes", falls through to the app setting.
    if (env == "1" || env == "0") {
        m_enabled = env == "1";
        return;
    }
    const QVariant setting = FileSettingsStore::app()->value(QStringLiteral("reduceMotion"));
    if (setting.isValid()) {
        m_enabled = setting.toBool();
        return;
    }
    // GNOME answers through a program of its own, which would otherwise start alongside
    // this one and slow its first window: it is asked once that window has painted.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool ReduceMotion::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        // Removed at the first paint, so GNOME is asked once and later events no longer pass
        // through here.
        QCoreApplication::instance()->removeEventFilter(this);
        // A filter runs before the event is delivered; queuing lets this paint go ahead first.
        QMetaObject::invokeMethod(this, &ReduceMotion::askGnome, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ReduceMotion::set(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    emit changed(value);
}

void ReduceMotion::askGnome()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty() || !QCoreApplication::instance())
        return;
    auto* process = new QProcess(this);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0) {
            if (const auto reduce = fromGnomeAnswer(process->readAllStandardOutput()))
                set(*reduce);
        }
        process->deleteLater();
    });
    // finished() is not emitted when the program fails to start, so the process is freed here too.
    // After a crash both signals can come, and a repeated deleteLater() has no further effect.
    connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    process->start(gsettings,
        { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations") });
}

#include "moc_ReduceMotion.cpp"
