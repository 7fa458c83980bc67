/*
 * Gives out charts of daily values, drawn by a module that is looked up when the first chart is
 * asked for. If the lookup fails, the caller gets a label with the reason that takes the same
 * calls as a chart, so callers need no second path.
 */
#include "DayChart.h"

#include "AppModule.h"
#include "Design/Readout.h"
#include "Design/Type.h"

#include <QLabel>

namespace {

struct ChartModule {
    MakeDayChart make = nullptr;
    QString problem;
};

const ChartModule& chartModule()
{
    // A static local runs its initialiser once, so a failed lookup is remembered too and is not
    // tried again while the app runs.
    static const ChartModule module = [] {
        ChartModule found;
        // The cast cannot check the signature, so MakeDayChart and the function the module exports
        // must change together.
        if (const Result<QFunctionPointer> make
            = AppModule::resolve(QStringLiteral("nimbo-charts"), makeDayChartSymbol))
            found.make = reinterpret_cast<MakeDayChart>(*make);
        else
            found.problem = QStringLiteral("The chart cannot be drawn: ") + make.error().message;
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
        setTextFormat(Qt::PlainText);
        setAccessibleName(name);
        setWordWrap(true);
        Type::apply(this, TypeToken::label);
    }

    QWidget* widget() override { return this; }
    // These calls do nothing, so the label keeps showing the reason.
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
