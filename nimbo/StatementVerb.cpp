// nimbo statement: a month's drives and charges, as the server sends them, become a statement.
#include "Foundation/InputFile.h"
#include "History/Statement.h"
#include "StatementText.h"
#include "Verbs.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <cmath>

namespace {

QString help()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Totals one month's drives and charges and compares the cost with a gasoline car.\n"
                       "FILE may be - for standard input (for one of the two files). Exit status: 0 done, 1 a file\n"
                       "cannot be read or holds a bad record, 2 usage error."));
    parser.addOption(helpOption());
    parser.addOption({ QStringLiteral("month"),
        QStringLiteral("The month the statement covers, copied as is (e.g. 2026-11)."), QStringLiteral("LABEL") });
    parser.addOption({ QStringLiteral("drives"),
        QStringLiteral("JSON array of the month's drives, as the server sends them."), QStringLiteral("FILE") });
    parser.addOption({ QStringLiteral("charges"),
        QStringLiteral("JSON array of the month's charges, as the server sends them."), QStringLiteral("FILE") });
    parser.addOption({ QStringLiteral("gas-price"),
        QStringLiteral("Gasoline price in dollars per gallon (a positive number)."), QStringLiteral("USD") });
    parser.addOption({ QStringLiteral("mpg"),
        QStringLiteral("The gasoline car's mileage in miles per gallon (a positive number)."), QStringLiteral("MPG") });
    parser.addOption({ QStringLiteral("json"), QStringLiteral("Print the statement as JSON instead of text.") });
    return verbHelp(u"statement",
        QStringLiteral("--month LABEL --drives FILE --charges FILE --gas-price USD --mpg MPG [--json]"), parser);
}

// Reads one file as a JSON array of records; the error names the file, the index and the key.
template<class T> Result<std::vector<T>> readRecords(const QString& path)
{
    const auto bytes = InputFile::read(path);
    if (!bytes)
        return fail(QStringLiteral("%1: cannot read: %2")
                        .arg(path == u"-" ? QStringLiteral("standard input") : path, bytes.error().message));
    auto tree = JSONTree::decode(*bytes);
    if (!tree)
        return fail(QStringLiteral("%1: %2").arg(path, tree.error().message));
    const JSONTree::Array* elements = tree->array();
    if (!elements)
        return fail(QStringLiteral("%1: expected a JSON array of records").arg(path));
    std::vector<T> out;
    out.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i) {
        auto record = Json::decodeValue<T>((*elements)[i]);
        if (!record)
            return fail(QStringLiteral("%1: record [%2]: %3").arg(path).arg(i).arg(record.error().message()));
        out.push_back(std::move(record).value());
    }
    return out;
}

std::optional<double> positiveNumber(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

int runStatement(const QStringList& args)
{
    QString month, drivesPath, chargesPath, gasPrice, mpgText;
    bool json = false;
    const std::pair<const char*, QString*> valued[] = {
        { "--month", &month },
        { "--drives", &drivesPath },
        { "--charges", &chargesPath },
        { "--gas-price", &gasPrice },
        { "--mpg", &mpgText },
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--help" || arg == u"-h") {
            QTextStream(stdout) << help();
            return 0;
        }
        if (arg == u"--json") {
            json = true;
            continue;
        }
        QString name = arg;
        std::optional<QString> inlineValue;
        if (const qsizetype eq = arg.indexOf(u'='); arg.startsWith(u"--") && eq > 0) {
            name = arg.left(eq);
            inlineValue = arg.mid(eq + 1);
        }
        QString* target = nullptr;
        for (const auto& [option, slot] : valued)
            if (name == QLatin1String(option))
                target = slot;
        if (!target)
            return usageError(u"statement", QStringLiteral("unknown argument \"%1\"").arg(arg));
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return usageError(u"statement", QStringLiteral("%1 needs a value.").arg(name));
            inlineValue = args[++i];
        }
        *target = *inlineValue;
    }
    for (const auto& [option, slot] : valued)
        if (slot->isEmpty())
            return usageError(u"statement", QStringLiteral("%1 is required.").arg(QLatin1String(option)));
    if (drivesPath == u"-" && chargesPath == u"-")
        return usageError(u"statement", QStringLiteral("Only one of --drives and --charges can read standard input."));
    const auto usdPerGallon = positiveNumber(gasPrice);
    if (!usdPerGallon)
        return usageError(
            u"statement", QStringLiteral("--gas-price must be a positive number, not \"%1\"").arg(gasPrice));
    const auto mpg = positiveNumber(mpgText);
    if (!mpg)
        return usageError(u"statement", QStringLiteral("--mpg must be a positive number, not \"%1\"").arg(mpgText));

    auto drives = readRecords<Drive>(drivesPath);
    if (!drives) {
        QTextStream(stderr) << "nimbo statement: " << drives.error().message << '\n';
        return 1;
    }
    auto charges = readRecords<Charge>(chargesPath);
    if (!charges) {
        QTextStream(stderr) << "nimbo statement: " << charges.error().message << '\n';
        return 1;
    }

    const MonthStatement statement = Statement::compute(month, *drives, *charges, *usdPerGallon, *mpg);
    // Sums can still overflow to infinity for absurd inputs; neither form can show that.
    auto bytes = Json::encode(statement);
    if (!bytes) {
        QTextStream(stderr) << "nimbo statement: the totals are too large to show.\n";
        return 1;
    }
    if (json)
        QTextStream(stdout) << *bytes << '\n';
    else {
        QTextStream out(stdout);
        StatementText::print(out, statement, *usdPerGallon, *mpg);
    }
    return 0;
}
