// nimbo statement: a month's drives and charges, as the server sends them, become a statement.
#include "Foundation/InputFile.h"
#include "History/Statement.h"
#include "StatementText.h"
#include "Verbs.h"

#include <QTextStream>

#include <cmath>

namespace {

// Reads one file as a JSON array of records; the error names the file, the index and the key.
template<class T> Result<std::vector<T>> readRecords(const QString& path)
{
    // Reading stops at the first problem and gives no records at all, so a statement is never
    // computed from part of a file.
    const auto bytes = InputFile::read(path);
    if (!bytes)
        return fail(QStringLiteral("%1: cannot read: %2")
                        .arg(path == u"-" ? QStringLiteral("standard input") : path, bytes.error().message));
    auto tree = JSONTree::decode(*bytes);
    if (!tree)
        return fail(QStringLiteral("%1: %2").arg(path, tree.error().message));
    // Points into `tree`, which therefore has to stay alive through the loop below.
    const JSONTree::Array* elements = tree->array();
    if (!elements)
        return fail(QStringLiteral("%1: expected a JSON array of records").arg(path));
    std::vector<T> out;
    out.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i) {
        // The index in the error counts from 0, so "record [2]" is the third element of the array.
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

// Options are checked first, then the two numbers, and only then are the files read, so a usage
// error is told before standard input has been consumed.
int runStatement(const QStringList& args)
{
    VerbContext verb(QStringLiteral("statement"),
        QStringLiteral("--month LABEL --drives FILE --charges FILE --gas-price USD --mpg MPG [--json]"),
        QStringLiteral("Totals one month's drives and charges and compares the cost with a gasoline car.\n"
                       "FILE may be - for standard input (for one of the two files). Exit status: 0 done, 1 a file\n"
                       "cannot be read or holds a bad record, 2 usage error."));
    verb.option(QStringLiteral("month"), QStringLiteral("The month the statement covers, copied as is (e.g. 2026-11)."),
        QStringLiteral("LABEL"));
    verb.option(QStringLiteral("drives"), QStringLiteral("JSON array of the month's drives, as the server sends them."),
        QStringLiteral("FILE"));
    verb.option(QStringLiteral("charges"),
        QStringLiteral("JSON array of the month's charges, as the server sends them."), QStringLiteral("FILE"));
    verb.option(QStringLiteral("gas-price"),
        QStringLiteral("Gasoline price in dollars per gallon (a positive number)."), QStringLiteral("USD"));
    verb.option(QStringLiteral("mpg"),
        QStringLiteral("The gasoline car's mileage in miles per gallon (a positive number)."), QStringLiteral("MPG"));
    verb.offerJson(QStringLiteral("Print the statement as JSON instead of text."));
    if (auto exit = verb.parse(args))
        return *exit;
    const QString month = verb.required(QStringLiteral("month"));
    const QString drivesPath = verb.required(QStringLiteral("drives"));
    const QString chargesPath = verb.required(QStringLiteral("charges"));
    const QString gasPrice = verb.required(QStringLiteral("gas-price"));
    const QString mpgText = verb.required(QStringLiteral("mpg"));
    // required() hands back a plain string even for a missing option, so this one test after the
    // fifth call has to come before any of the values is used.
    if (verb.failed())
        return verb.exitCode();
    // Standard input can be read through only once; the second reader would find it at its end.
    if (drivesPath == u"-" && chargesPath == u"-")
        return verb.usageError(QStringLiteral("Only one of --drives and --charges can read standard input."));
    const auto usdPerGallon = positiveNumber(gasPrice);
    if (!usdPerGallon)
        return verb.usageError(QStringLiteral("--gas-price must be a positive number, not \"%1\"").arg(gasPrice));
    const auto mpg = positiveNumber(mpgText);
    if (!mpg)
        return verb.usageError(QStringLiteral("--mpg must be a positive number, not \"%1\"").arg(mpgText));
    // Trouble with a file ends through fail() and a bad option through usageError(), which keeps
    // apart the statuses 1 and 2 that the help text promises.
    auto drives = readRecords<Drive>(drivesPath);
    if (!drives)
        return verb.fail(drives.error().message);
    auto charges = readRecords<Charge>(chargesPath);
    if (!charges)
        return verb.fail(charges.error().message);

    const MonthStatement statement = Statement::compute(month, *drives, *charges, { *usdPerGallon, *mpg });
    // Sums can still overflow to infinity for absurd inputs; neither form can show that.
    auto bytes = Json::encode(statement);
    // The encoding is made for the text form too, because it serves as the test for totals that
    // are not finite. Failing here means that nothing has been printed yet.
    if (!bytes)
        return verb.fail(QStringLiteral("the totals are too large to show."));
    if (verb.json())
        QTextStream(stdout) << *bytes << '\n';
    else {
        QTextStream out(stdout);
        // Only the amounts are given, so the default units of Price and Consumption have to be the
        // gallon and miles per gallon that the options ask for.
        StatementText::print(out, statement, Fuel::Price { *usdPerGallon }, Fuel::Consumption { *mpg });
    }
    return 0;
}
