// One find-next in the reader on a log of 1,000,000 lines (about 50 characters each). The worst
// case is timed: the only match is on the last line, or there is none, so the whole text is
// scanned (twice when nothing is found: once to the end, once round from the start).
// Goal: one find-next within 100 ms. QTextDocument::find is timed beside it for comparison.
//
//   Warm: the finder already holds the document's text (every find after the first).
//   Cold: the first find after a log was opened, copying and case-folding the text first.
//
// Across slices: a log of one 10 MB line, which the page holds in slices of at most 4,096
// characters; the only match runs over the end of the last full slice, so the whole line is
// scanned. Cold includes taking the slice ends out of the copy.
#include "rtfreader.h"
#include "textfinder.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

constexpr int kLines = 1000000;

QTextDocument &logDocument()
{
    static const std::unique_ptr<QTextDocument> document = [] {
        QByteArray text;
        text.reserve(qsizetype(kLines) * 56);
        for (int line = 0; line < kLines - 1; ++line)
            text += "Peer: hello there, how are you today? line " + QByteArray::number(line) + '\n';
        text += "Peer: the one needle in the haystack\n";
        auto made = std::make_unique<QTextDocument>();
        RtfReader::load(made.get(), text);
        return made;
    }();
    return *document;
}

// One line of 10,000,000 characters, words without a match, then the needle cut by a slice end.
QTextDocument &longLineDocument()
{
    static const std::unique_ptr<QTextDocument> document = [] {
        QByteArray line;
        line.reserve(10 * 1000 * 1000 + 100);
        while (line.size() < 10 * 1000 * 1000)
            line += "hello there how are you today ";
        // Spaces only before the needle: the slice ends inside it.
        line += QByteArray(4096, 'x') + "kneedle";
        auto made = std::make_unique<QTextDocument>();
        RtfReader::load(made.get(), "{\\rtf1\\ansi " + line + "\\par}");
        return made;
    }();
    return *document;
}

void BM_FindAcrossSlicesWarm(benchmark::State &state)
{
    QTextDocument &document = longLineDocument();
    TextFinder finder;
    if (!finder.find(document, QStringLiteral("xkneedle"), 0, TextFinder::Direction::Forward)) {
        state.SkipWithError("the needle across the slice end was not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(finder.find(document, QStringLiteral("xkneedle"), 0, TextFinder::Direction::Forward));
    state.counters["slices"] = document.blockCount();
}

void BM_FindAcrossSlicesCold(benchmark::State &state)
{
    QTextDocument &document = longLineDocument();
    for (auto _ : state) {
        TextFinder finder;
        benchmark::DoNotOptimize(finder.find(document, QStringLiteral("xkneedle"), 0, TextFinder::Direction::Forward));
    }
}

void BM_FindNextWarm(benchmark::State &state, const QString &needle)
{
    QTextDocument &document = logDocument();
    TextFinder finder;
    finder.find(document, needle, 0, TextFinder::Direction::Forward);
    for (auto _ : state)
        benchmark::DoNotOptimize(finder.find(document, needle, 0, TextFinder::Direction::Forward));
    state.counters["lines"] = document.blockCount();
}

void BM_FindNextCold(benchmark::State &state)
{
    QTextDocument &document = logDocument();
    for (auto _ : state) {
        TextFinder finder;
        benchmark::DoNotOptimize(finder.find(document, QStringLiteral("NEEDLE"), 0, TextFinder::Direction::Forward));
    }
}

void BM_QTextDocumentFind(benchmark::State &state)
{
    QTextDocument &document = logDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(document.find(QStringLiteral("NEEDLE"), 0));
}

} // namespace

BENCHMARK_CAPTURE(BM_FindNextWarm, last_line, QStringLiteral("NEEDLE"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindNextWarm, not_found, QStringLiteral("nowhere"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNextCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTextDocumentFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAcrossSlicesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAcrossSlicesCold)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
