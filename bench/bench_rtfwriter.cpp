// Saving a long conversation: the RTF writer beside Qt's own HTML and ODF writers of the same
// page, and a raw write of as many bytes as the log holds.
//
// Peak memory: run one benchmark per process under /usr/bin/time -v and compare its "Maximum
// resident set size" with a run that only builds the page:
//   /usr/bin/time -v bench_rtfwriter --benchmark_filter=NONE
//   /usr/bin/time -v bench_rtfwriter --benchmark_filter='RtfWrite$'
// (Building the page peaks higher than it settles, so the high-water mark cannot be read from
// inside the process.)

#include "conversationlog.h"
#include "rtfwriter.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int PageLines = 100000;

// 100,000 lines as the chat window appends them: one paragraph each, in one of the three line
// colours, 10 to 120 characters, about one line in twenty with an accented letter or a euro sign.
QTextDocument &page()
{
    static QTextDocument *document = [] {
        auto *built = new QTextDocument;
        built->setDefaultFont(QFont(QStringLiteral("MS Sans Serif"), 10));
        const QColor colours[] = {QColor(0, 128, 0), QColor(0, 0, 255), QColor(128, 128, 128)};
        const QString accented = QStringLiteral("\u00e9\u00fc\u00e0\u20ac\u00f1");
        const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789 .,:;!?-'");
        std::mt19937 random(1234);
        QTextCursor cursor(built);
        QString line;
        for (int i = 0; i < PageLines; ++i) {
            const int length = std::uniform_int_distribution<int>(10, 120)(random);
            line.clear();
            for (int c = 0; c < length; ++c)
                line += plain.at(std::uniform_int_distribution<int>(0, int(plain.size()) - 1)(random));
            if (random() % 20 == 0)
                line[length / 2] = accented.at(int(random() % accented.size()));
            if (i > 0)
                cursor.insertBlock();
            QTextCharFormat format;
            format.setForeground(colours[random() % 3]);
            cursor.insertText(line, format);
        }
        return built;
    }();
    return *document;
}

QString scratchFile()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("bench.cfl"));
}

void reportSize(benchmark::State &state, qsizetype bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["output_bytes"] = double(bytes);
}

void RtfWrite(benchmark::State &state)
{
    QTextDocument &document = page();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray rtf = RtfWriter::write(document);
        bytes = rtf.size();
        benchmark::DoNotOptimize(rtf.constData());
    }
    reportSize(state, bytes);
}
BENCHMARK(RtfWrite)->Unit(benchmark::kMillisecond);

void RtfSaveToFile(benchmark::State &state)
{
    QTextDocument &document = page();
    const QString fileName = scratchFile();
    for (auto _ : state)
        ConversationLog::save(document, fileName);
    reportSize(state, QFileInfo(fileName).size());
}
BENCHMARK(RtfSaveToFile)->Unit(benchmark::kMillisecond);

void QtToHtml(benchmark::State &state)
{
    QTextDocument &document = page();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString html = document.toHtml();
        bytes = html.size() * 2;
        benchmark::DoNotOptimize(html.constData());
    }
    reportSize(state, bytes);
}
BENCHMARK(QtToHtml)->Unit(benchmark::kMillisecond);

void QtWriteOdf(benchmark::State &state)
{
    QTextDocument &document = page();
    qsizetype bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QTextDocumentWriter writer(&buffer, "odf");
        if (!writer.write(&document))
            state.SkipWithError("the ODF writer failed");
        bytes = buffer.size();
    }
    reportSize(state, bytes);
}
BENCHMARK(QtWriteOdf)->Unit(benchmark::kMillisecond);

// What writing the log's bytes costs alone, without producing them.
void RawWriteOfTheSameSize(benchmark::State &state)
{
    const QByteArray bytes(RtfWriter::write(page()).size(), 'x');
    const QString fileName = scratchFile();
    for (auto _ : state) {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size())
            state.SkipWithError("cannot write the scratch file");
    }
    reportSize(state, bytes.size());
}
BENCHMARK(RawWriteOfTheSameSize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Built before any measurement, so that its memory is not counted against the first one.
    page();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
