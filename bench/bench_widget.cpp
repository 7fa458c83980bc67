// Drawing one widget entry against the cheapest thing a frame can cost: filling an image
// of the same size.
#include "NimboWidget/NimboWidgetView.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "RatioReporter.h"

using namespace NimboWidget;

namespace {
constexpr double scale = 2;

// Dates the snapshot 300 seconds before the entry, so the relative date has an age to express.
Entry fullEntry()
{
    const Date now = systemNow();
    return { now, WidgetSnapshot { 83.6, 241.7, Mood::charging, false, QStringLiteral("Red Car"), now - 300 } };
}

QImage target()
{
    // The pixel size is the logical size times scale, and the device pixel ratio set below lets
    // painters go on using logical coordinates: a 100 x 50 view would fill 200 x 100 pixels.
    QImage image((NimboWidgetView::familySize(Family::medium) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    return image;
}

void BM_FillImage(benchmark::State& state)
{
    QImage image = target();
    const QColor canvas = colors(Palette::nimbo).canvas;
    for (auto _ : state) {
        image.fill(canvas);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FillImage);

// Builds the entry's content (texts, relative date) and draws it, as every frame does.
void BM_RenderMedium(benchmark::State& state)
{
    QImage image = target();
    const Entry entry = fullEntry();
    for (auto _ : state) {
        const NimboWidgetView view(Family::medium, entry);
        QPainter p(&image);
        view.paint(p, NimboWidgetView::familySize(Family::medium));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderMedium);

// The two halves of a render, to see where the time goes.
void BM_ContentMedium(benchmark::State& state)
{
    const Entry entry = fullEntry();
    for (auto _ : state) {
        // Built inside the loop, so work done in the constructor counts as well as work done in
        // content().
        const NimboWidgetView view(Family::medium, entry);
        benchmark::DoNotOptimize(view.content());
    }
}
BENCHMARK(BM_ContentMedium);

void BM_PaintMedium(benchmark::State& state)
{
    QImage image = target();
    // Built once, before timing starts, so construction stays out of the figure; each iteration
    // paints over the last.
    const NimboWidgetView view(Family::medium, fullEntry());
    for (auto _ : state) {
        QPainter p(&image);
        view.paint(p, NimboWidgetView::familySize(Family::medium));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintMedium);
} // namespace

int main(int argc, char** argv)
{
    // Must precede the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerWidgetFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.cpu;
    // A --benchmark_filter can leave either one out, and then there is no ratio to print.
    if (t.count("BM_RenderMedium") && t.count("BM_FillImage")) {
        // Times of 4000 and 1000 give 4.00x, which meets the target. A miss only changes the
        // printed word; the exit code stays 0.
        const double ratio = t.at("BM_RenderMedium") / t.at("BM_FillImage");
        std::printf("\nmedium widget at scale %.0f: render / fill = %.2fx (target <= 10x: %s)\n", scale, ratio,
            ratio <= 10 ? "met" : "MISSED");
    }
    return 0;
}
