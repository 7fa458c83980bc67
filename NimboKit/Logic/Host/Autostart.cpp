#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {
// An entry is a few hundred bytes; anything past this is not one of ours to read.
constexpr qint64 maxEntryBytes = 64 * 1024;

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// One Exec argument: quoted when it holds a reserved character, with the characters the
// quoting rule names escaped inside, and % doubled so that no field code is read into it.
QString execArgument(const QString& arg)
{
    static const QString reserved = QStringLiteral(" \"'\\><~|&;$*?#()`");
    bool quote = arg.isEmpty();
    QString out;
    for (QChar c : arg) {
        if (reserved.contains(c))
            quote = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        if (c == u'%')
            out += u'%';
        out += c;
    }
    return quote ? u'"' + out + u'"' : out;
}

// The key's value in the [Desktop Entry] group, or an empty string.
QString entryValue(const QByteArray& text, QStringView key)
{
    bool inEntry = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inEntry && equals > 0 && QStringView(line).left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}
} // namespace

QString Autostart::entryPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not to be trusted: fall back to ~/.config.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/") + fileName;
}

bool Autostart::isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(maxEntryBytes);
    return entryValue(text, u"Hidden") != u"true" && entryValue(text, u"X-GNOME-Autostart-enabled") != u"false";
}

Result<QByteArray> Autostart::entryText(const QStringList& command)
{
    if (command.isEmpty() || command.first().isEmpty())
        return fail(QStringLiteral("Start at login needs the program to start."));
    QStringList exec;
    for (const QString& arg : command) {
        if (std::any_of(arg.begin(), arg.end(), isControl))
            return fail(QStringLiteral("Start at login cannot run \"%1\": a desktop entry cannot hold a line break "
                                       "or another control character in a command.")
                            .arg(QString(arg).replace(u'\n', u' ')));
        exec += execArgument(arg);
    }
    // The quoting above comes first; the string escape of the entry's values then doubles
    // every backslash.
    const QString execLine = exec.join(u' ').replace(u'\\', QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Nimbo\n"
                          "Comment=Battery and state, at a glance\n"
                          "Icon=app.nimbo.Nimbo\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execLine)
        .toUtf8();
}

Result<Done> Autostart::enable(const QStringList& command)
{
    auto text = entryText(command);
    if (!text)
        return Unexpected { text.error() };
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(
            QStringLiteral("Nimbo could not turn on start at login: the folder %1 could not be made.").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit())
        return fail(QStringLiteral("Nimbo could not turn on start at login: %1 could not be written (%2).")
                        .arg(path, file.errorString()));
    return Done {};
}

Result<Done> Autostart::disable()
{
    const QString path = entryPath();
    const QFileInfo info(path);
    // A dangling link is an entry too: exists() follows it.
    if (!info.exists() && !info.isSymLink())
        return Done {};
    QFile file(path);
    if (!file.remove())
        return fail(QStringLiteral("Nimbo could not turn off start at login: %1 could not be removed (%2).")
                        .arg(path, file.errorString()));
    return Done {};
}
