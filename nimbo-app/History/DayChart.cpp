#include "DayChart.h"

#include "Design/Readout.h"
#include "Design/Type.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>

namespace {

// Where the chart module is: where an install puts it, seen from the programs' folder, else
// in the build tree's folder of the History screens (programs are one folder deep there).
QStringList chartModuleCandidates()
{
    const QString here = QCoreApplication::applicationDirPath();
    return { here + QStringLiteral("/" NIMBO_MODULES_FROM_BIN "/nimbo-charts"),
        here + QStringLiteral("/../nimbo-app/History/nimbo-charts") };
}

struct ChartModule {
    MakeDayChart make = nullptr;
    QString problem;
};

const ChartModule& chartModule()
{
    static const ChartModule module = [] {
        ChartModule found;
        QStringList errors;
        for (const QString& candidate : chartModuleCandidates()) {
            // Stays loaded: the charts it makes live as long as their screens.
            QLibrary library(candidate);
            found.make = reinterpret_cast<MakeDayChart>(library.resolve(makeDayChartSymbol));
            if (found.make)
                return found;
            errors << library.errorString();
        }
        found.problem = QStringLiteral("The chart cannot be drawn: Nimbo's chart module is missing or damaged (%1). "
                                       "Reinstall Nimbo.")
                            .arg(errors.join(QStringLiteral("; ")));
        return found;
    }();
    return module;
}

// In a chart's place when the module cannot be loaded: the reason, in words.
class UnavailableChart : public QLabel, public DayChart {
public:
    UnavailableChart(const QString& name, const QString& problem, QWidget* parent)
        : QLabel(problem, parent)
    {
        setAccessibleName(name);
        setWordWrap(true);
        Type::apply(this, TypeToken::label);
    }

    QWidget* widget() override { return this; }
    void addLine(const QString&, Ink, Qt::PenStyle) override { }
    void addMarks(const QString&) override { }
    void setLegendVisible(bool) override { }
    void setDays(std::vector<Day>, std::vector<QPointF>, Date, Date, const QTimeZone&, const QLocale&) override { }
    void setSummary(const QString&) override { }
    void restyle(const PaletteColors&) override { }
};

} // namespace

DayChart* DayChart::make(const QString& name, QWidget* parent)
{
    const ChartModule& module = chartModule();
    if (!module.make)
        return new UnavailableChart(name, module.problem, parent);
    return module.make(name, Readout::font(), Type::font(TypeToken::label), parent);
}
