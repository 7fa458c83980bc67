// nimbo settings: view and change the host's settings.
#include "Verbs.h"

#include "Foundation/HostSettings.h"
#include "Foundation/JSONTree.h"
#include "Foundation/SettingsStore.h"

#include <QTextStream>

namespace {

// The list of settings is built from HostSettings::keys, so a new key shows up in the help without
// a change here.
QString usage()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: nimbo settings [--json]             show every setting\n"
           "       nimbo settings get KEY               print one setting\n"
           "       nimbo settings set KEY VALUE         check and store a setting\n"
           "       nimbo settings unset KEY             forget a setting\n"
           "Views and changes the host's settings.\n\n"
           "Options:\n"
           "  -h, --help  Show this help.\n"
           "  --json      Print every setting as one JSON object.\n\n"
           "Settings:\n";
    for (const auto& k : HostSettings::keys())
        out << "  " << QString::fromLatin1(k.name).leftJustified(10) << QString::fromLatin1(k.summary) << " (e.g. "
            << k.example << ")\n";
    out << "\nThey live in the app's settings file under $NIMBO_CONFIG_DIR (default ~/.config/Nimbo).\n";
    out.flush();
    return text;
}

} // namespace

int runSettings(const QStringList& given)
{
    VerbContext verb(QStringLiteral("settings"), {}, {});
    verb.offerJson(QStringLiteral("Print every setting as one JSON object."));
    verb.setHelp(usage());
    // The 3 fits the longest form, `set KEY VALUE`; a value with spaces must be quoted to count as
    // one argument.
    if (auto exit = verb.parse(given, 3))
        return *exit;
    QStringList args = verb.positionals();
    const bool json = verb.json();
    QTextStream out(stdout);
    auto store = FileSettingsStore::app();
    // Built on the store and declared after it, so that it is destroyed first.
    HostSettings settings(*store);

    if (args.isEmpty()) {
        JSONTree::Object all;
        for (const auto& k : HostSettings::keys()) {
            const QString name = QString::fromLatin1(k.name);
            const auto value = settings.text(name);
            // In JSON an unset key is null and a set one is a string, even if it looks like a
            // number.
            if (json)
                all.emplace_back(k.name, value ? JSONTree(*value) : JSONTree());
            else
                out << name.leftJustified(10) << (value ? *value : QStringLiteral("(not set)")) << '\n';
        }
        if (json)
            out << JSONTree(std::move(all)).encode().valueOr({}) << '\n';
        return 0;
    }

    // The action is taken off, so the sizes tested below count its operands: `set server X` leaves
    // two.
    const QString action = args.takeFirst();
    if (action == u"get" && args.size() == 1) {
        // Separates an unknown key, status 2, from a known one that merely has no value, status 0.
        if (!HostSettings::isKey(args[0])) {
            printError(verb.verb(),
                QStringLiteral("There is no setting \"%1\". Run `nimbo settings --help` for the list.").arg(args[0]));
            return 2;
        }
        const auto value = settings.text(args[0]);
        // Without a value JSON prints null while the text form prints nothing.
        if (json)
            out << (value ? JSONTree(*value) : JSONTree()).encode().valueOr({}) << '\n';
        else if (value)
            out << *value << '\n';
        return 0;
    }
    if (action == u"set" && args.size() == 2) {
        // The check comes before the write, so a refused key or value leaves the store untouched
        // and ends in 2, apart from a write that fails.
        if (auto checked = HostSettings::check(args[0], args[1]); !checked) {
            printError(verb.verb(), checked.error().message);
            return 2;
        }
        if (auto done = settings.set(args[0], args[1]); !done)
            return verb.fail(done.error().message);
        return 0;
    }
    if (action == u"unset" && args.size() == 1) {
        if (auto done = settings.unset(args[0]); !done) {
            printError(verb.verb(), done.error().message);
            // Nothing is checked before unset, so the status is sorted out afterwards: 1 for a
            // known key that could not be removed, 2 for a name that is no setting.
            return HostSettings::isKey(args[0]) ? 1 : 2;
        }
        return 0;
    }
    // Known actions with a wrong number of operands land here too, for example `get` without a
    // key.
    return verb.usageError(QStringLiteral("Unexpected arguments."));
}
