// The same frame as graph.frame_ms_p99 drawn by Qt Charts instead of the graph
// library's own QPainter strip chart: ten line series holding 10 s of 10 ms
// data (1000 points each), 1280 x 720, raster. For choosing the drawing code.
//   graph.qtcharts_frame_ms_p99       the series replaced with the raw points every frame
//   graph.qtcharts_decimated_ms_p99   the series replaced with the min/max envelope (2 points a column)
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "GraphStore.h"

using Clock = std::chrono::steady_clock;

namespace {

double p99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<std::vector<QPointF>> raw(10), envelope(10);
    for (int i = 0; i < 10; ++i) {
        std::vector<double> t, v;
        for (int k = 0; k < 1000; ++k) {
            t.push_back(k * 0.01);
            v.push_back(std::sin(k / 30.0 + i) * (i + 1));
            raw[static_cast<std::size_t>(i)].emplace_back(t.back(), v.back());
        }
        const auto cols = graphlib::decimate(t, v, 0, 10, 1280);
        for (int x = 0; x < 1280; ++x)
            if (cols[static_cast<std::size_t>(x)].any) {
                envelope[static_cast<std::size_t>(i)].emplace_back(x / 128.0, cols[static_cast<std::size_t>(x)].min);
                envelope[static_cast<std::size_t>(i)].emplace_back(x / 128.0, cols[static_cast<std::size_t>(x)].max);
            }
    }
    auto* chartPtr = new QChart; // the view owns it
    QChart& chart = *chartPtr;
    chart.legend()->hide();
    chart.setAnimationOptions(QChart::NoAnimation);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setRange(0, 10);
    y->setRange(-11, 11);
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    for (int i = 0; i < 10; ++i) {
        auto* s = new QLineSeries;
        chart.addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    QChartView view(chartPtr);
    view.resize(1280, 720);
    QImage image(1280, 720, QImage::Format_RGB32);
    auto measure = [&](const std::vector<std::vector<QPointF>>& data) {
        std::vector<double> ms;
        for (int f = 0; f < 100; ++f) {
            const auto t0 = Clock::now();
            for (int i = 0; i < 10; ++i) {
                const auto& d = data[static_cast<std::size_t>(i)];
                series[static_cast<std::size_t>(i)]->replace(QList<QPointF>(d.begin(), d.end()));
            }
            QPainter p(&image);
            view.render(&p);
            p.end();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        return p99(ms);
    };
    std::printf("graph.qtcharts_frame_ms_p99: %.2f\n", measure(raw));
    std::printf("graph.qtcharts_decimated_ms_p99: %.2f\n", measure(envelope));
    return 0;
}
