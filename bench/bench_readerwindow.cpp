// Big logs and long conversations, as a user meets them: the real reader window opening a log
// through File > Open, and the real chat window's page taking line after line, both shown
// (offscreen) with the event loop running.
//
// Reader (BM_ReaderOpen/N, N lines; BM_ReaderOpenSingleLine, one 10 MB paragraph): from the Open
// command (the file read included) to
//   first_paint_ms    the end of the first paint of Page's viewport,
//   cpu_until_idle_ms the process's CPU time until the event loop has been idle for 200 ms,
//   stall_ms          the longest time the event loop was kept busy in one go (5 ms ticks),
//   stall_after_paint_ms the same, after the first paint,
//   stall_cpu_ms, stall_cpu_after_paint_ms  the same in CPU time between two ticks (on a busy
//                     machine the wall-clock figures include time other programs took),
//   open_command_ms   the time the Open command itself took (file read and first slice),
//   peak_x_file       the rise of the peak resident set over the file's size.
// BM_ReaderOpenPlainText/N opens a plain-text file of N lines the same way.
// BM_ReaderReopen opens the 100,000-line log ten times: the resident set after the first and the
// tenth open shows whether each replaced log's memory is given back.
//
// Print (BM_ReaderPrintPdf/N): File > Print of the N-line log, fully loaded, to a PDF printer, from
// the command until the event loop is idle again:
//   print_ms          wall-clock time of the whole print,
//   print_command_ms  the time the Print command itself kept the loop,
//   stall_ms          the longest time the event loop was kept busy in one go (the command's own
//                     time included), stall_cpu_ms the same in CPU time between two ticks,
//   pages, pages_per_s  sheets written and their rate,
//   rss_shown_MB      the resident set with the log shown, before printing,
//   peak_rise_MB      how far the peak resident set rose above that while printing,
//   peak_rise_x_file  the same over the log file's size.
//
// The logs are written by our own RTF writer into a folder under the system's temporary folder,
// once, and reused. Run each heavy case in a process of its own so that its peak is its own:
//   build/bench/bench_readerwindow --benchmark_filter='BM_ReaderOpen/1000000$'
#include "pagebench.h"
#include "readerdialogs.h"
#include "readerunit.h"
#include "rtfwriter.h"
#include "windowbenchmain.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace PageBench;

const QColor Colours[3] = {QColor(0, 128, 0), QColor(0, 0, 255), QColor(128, 128, 128)};

QTextDocument *chatDocument(QTextDocument *document)
{
    document->setDefaultFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    return document;
}

void saveBytes(const QString &fileName, const QList<QByteArray> &parts)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(fileName));
    for (const QByteArray &part : parts)
        file.write(part);
    file.commit();
}

// The word that only the last line of every log holds, for find.
const QString LastWord = QStringLiteral("zyzzyva");

// A log of `lines` lines as the chat program saves it: our writer's output for 1,000 lines, whose
// body is repeated (the colour table stays the same, since each repeat uses the colours in the
// same order), and a last line of its own that holds LastWord.
QString logFile(int lines)
{
    const QString fileName = logFolder() + QStringLiteral("/log-%1-last.cfl").arg(lines);
    if (QFile::exists(fileName))
        return fileName;
    constexpr int Chunk = 1000;
    QTextDocument document;
    chatDocument(&document);
    QTextCursor cursor(&document);
    const QList<ChatLine> sample = chatLines(Chunk, Colours);
    for (int i = 0; i < Chunk; ++i) {
        if (i > 0)
            cursor.insertBlock();
        QTextCharFormat format;
        format.setForeground(sample.at(i).colour);
        cursor.insertText(sample.at(i).text, format);
    }
    const QByteArray rtf = RtfWriter::write(document);
    const qsizetype bodyStart = rtf.indexOf("\\pard");
    const QByteArray header = rtf.left(bodyStart);
    const QByteArray body = rtf.mid(bodyStart, rtf.size() - bodyStart - 2);
    QList<QByteArray> parts{header};
    for (int i = 0; i < lines / Chunk; ++i)
        parts.append(body);
    parts.append("\\pard\\cf2 the last line, " + LastWord.toLatin1() + "\\par\n}\n");
    saveBytes(fileName, parts);
    return fileName;
}

// One paragraph of 10 MB of words, written by our writer.
QString singleLineFile()
{
    const QString fileName = logFolder() + QStringLiteral("/single-line.cfl");
    if (QFile::exists(fileName))
        return fileName;
    QString text;
    text.reserve(10 * 1000 * 1000 + 200);
    for (const ChatLine &line : chatLines(200000, Colours)) {
        if (text.size() >= 10 * 1000 * 1000)
            break;
        text += line.text;
        text += QLatin1Char(' ');
    }
    text.truncate(10 * 1000 * 1000);
    QTextDocument document;
    chatDocument(&document);
    QTextCharFormat format;
    format.setForeground(Colours[1]);
    QTextCursor(&document).insertText(text, format);
    saveBytes(fileName, {RtfWriter::write(document)});
    return fileName;
}

// A plain-text file of `lines` lines of the same conversation, as a user might open a text file.
QString plainTextFile(int lines)
{
    const QString fileName = logFolder() + QStringLiteral("/text-%1.txt").arg(lines);
    if (QFile::exists(fileName))
        return fileName;
    constexpr int Chunk = 1000;
    QByteArray body;
    for (const ChatLine &line : chatLines(Chunk, Colours))
        body += line.text.toUtf8() + '\n';
    QList<QByteArray> parts;
    for (int i = 0; i < lines / Chunk; ++i)
        parts.append(body);
    saveBytes(fileName, parts);
    return fileName;
}

class OpenOnly : public ReaderDialogs
{
public:
    QString fileName;
    QString pdfName; // where the print dialog's printer writes; empty: no printer
    std::optional<QString> openFileName(QWidget *, const QString &) override { return fileName; }
    std::optional<QString> exportFileName(QWidget *, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    bool printerAvailable() override { return !pdfName.isEmpty(); }
    std::unique_ptr<QPrinter> choosePrinter(QWidget *) override
    {
        if (pdfName.isEmpty())
            return nullptr;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdfName);
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        return printer;
    }
    void error(QWidget *, const QString &, const QString &text) override { qWarning("error box: %s", qPrintable(text)); }
};

// Watches the event loop while a command runs: 5 ms ticks, the longest gap between them, the
// first paint of a widget, and the moment the loop has been idle (no CPU used) for 200 ms.
class LoopWatch : public QObject
{
public:
    static constexpr qint64 TickNs = 5 * 1000000;

    explicit LoopWatch(QWidget *painted)
    {
        painted->installEventFilter(this);
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(5);
        connect(&m_ticks, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_cpuStart = cpuNs();
        m_lastTick = 0;
        m_lastBusy = 0;
        m_cpuAtBusy = m_cpuStart;
        m_cpuAtTick = m_cpuStart;
        m_paintStarted = -1;
        firstPaintNs = -1;
        longestStallNs = 0;
        longestStallAfterPaintNs = 0;
        longestBusyCpuNs = 0;
        longestBusyCpuAfterPaintNs = 0;
        m_ticks.start();
    }

    // Runs the loop until it has been idle for 200 ms, or the time limit passes.
    bool waitUntilIdle(qint64 limitMs = 600000)
    {
        while (m_lastTick == 0 || m_lastTick - m_lastBusy < 200 * 1000000) {
            if (m_clock.elapsed() > limitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        m_ticks.stop();
        return true;
    }

    double cpuUntilIdleMs() const { return double(m_cpuAtBusy - m_cpuStart) / 1e6; }

    qint64 firstPaintNs = -1;
    qint64 longestStallNs = 0;
    qint64 longestStallAfterPaintNs = 0;
    // The same measured in the process's CPU time between two ticks: what the loop itself did,
    // without the time other programs on a busy machine took.
    qint64 longestBusyCpuNs = 0;
    qint64 longestBusyCpuAfterPaintNs = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_paintStarted < 0 && m_clock.isValid())
            m_paintStarted = m_clock.nsecsElapsed();
        return false;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = cpuNs();
        const qint64 stall = std::max<qint64>(0, now - m_lastTick - TickNs);
        longestStallNs = std::max(longestStallNs, stall);
        longestBusyCpuNs = std::max(longestBusyCpuNs, cpu - m_cpuAtTick);
        if (firstPaintNs >= 0) {
            longestStallAfterPaintNs = std::max(longestStallAfterPaintNs, stall);
            longestBusyCpuAfterPaintNs = std::max(longestBusyCpuAfterPaintNs, cpu - m_cpuAtTick);
        }
        if (m_paintStarted >= 0 && firstPaintNs < 0)
            firstPaintNs = now; // the first tick after the paint began: the paint is done
        if (cpu - m_cpuAtTick > 1500000) {
            m_lastBusy = now;
            m_cpuAtBusy = cpu;
        }
        m_cpuAtTick = cpu;
        m_lastTick = now;
    }

    QTimer m_ticks;
    QElapsedTimer m_clock;
    qint64 m_cpuStart = 0;
    qint64 m_cpuAtTick = 0;
    qint64 m_cpuAtBusy = 0;
    qint64 m_lastTick = 0;
    qint64 m_lastBusy = 0;
    qint64 m_paintStarted = -1;
};

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct ReaderRig
{
    Treaderform window;
    OpenOnly *dialogs = nullptr;
    QWidget *viewport = nullptr;

    ReaderRig()
    {
        auto owned = std::make_unique<OpenOnly>();
        dialogs = owned.get();
        window.setDialogs(std::move(owned));
        window.show();
        viewport = window.findChild<QAbstractScrollArea *>(QStringLiteral("Page"))->viewport();
        settle();
    }
};

void openAndMeasure(benchmark::State &state, const QString &fileName)
{
    const double fileMb = double(QFileInfo(fileName).size()) / 1e6;
    for (auto _ : state) {
        ReaderRig rig;
        rig.dialogs->fileName = fileName;
        LoopWatch watch(rig.viewport);
        const long rssBefore = statusKilobytes("VmRSS");
        resetPeak();
        watch.start();
        QElapsedTimer command;
        command.start();
        rig.window.Open1Click();
        state.counters["open_command_ms"] = double(command.nsecsElapsed()) / 1e6;
        if (!watch.waitUntilIdle()) {
            state.SkipWithError("not idle within the time limit");
            return;
        }
        const long peak = statusKilobytes("VmHWM");
        state.counters["file_MB"] = fileMb;
        state.counters["first_paint_ms"] = double(watch.firstPaintNs) / 1e6;
        state.counters["cpu_until_idle_ms"] = watch.cpuUntilIdleMs();
        state.counters["stall_ms"] = double(watch.longestStallNs) / 1e6;
        state.counters["stall_after_paint_ms"] = double(watch.longestStallAfterPaintNs) / 1e6;
        state.counters["stall_cpu_ms"] = double(watch.longestBusyCpuNs) / 1e6;
        state.counters["stall_cpu_after_paint_ms"] = double(watch.longestBusyCpuAfterPaintNs) / 1e6;
        state.counters["peak_MB"] = double(peak) / 1024.0;
        state.counters["peak_x_file"] = double(peak - rssBefore) / 1024.0 / fileMb;
        state.counters["blocks"] = rig.window.findChild<QObject *>(QStringLiteral("Page"))
                                       ->property("blockCount").toDouble();
    }
}

void BM_ReaderOpen(benchmark::State &state)
{
    openAndMeasure(state, logFile(int(state.range(0))));
}
BENCHMARK(BM_ReaderOpen)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(2000000)->Arg(10000000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The scroll bar that moves over the whole log: the page's own, or the one beside it when the
// page holds only the part of the log that shows.
QScrollBar *logScrollBar(QWidget *window)
{
    auto *beside = window->findChild<QScrollBar *>(QStringLiteral("LogScrollBar"));
    if (beside && beside->isVisible())
        return beside;
    return window->findChild<QAbstractScrollArea *>(QStringLiteral("Page"))->verticalScrollBar();
}

// BM_ReaderScroll/N: the N-line log, loaded, dragged from top to bottom in 200 steps of its scroll
// bar, each step painted at once:
//   slow_frames       steps that took longer than a 16 ms frame, worst_frame_ms, mean_frame_ms,
//   slow_frames_cpu, worst_frame_cpu_ms  the same in the process's CPU time (on a busy machine
//                     the wall-clock figures include time other programs took),
//   peak_MB           the peak resident set over the whole run (open and scroll).
void BM_ReaderScroll(benchmark::State &state)
{
    const QString fileName = logFile(int(state.range(0)));
    for (auto _ : state) {
        ReaderRig rig;
        rig.dialogs->fileName = fileName;
        LoopWatch watch(rig.viewport);
        resetPeak();
        watch.start();
        rig.window.Open1Click();
        if (!watch.waitUntilIdle()) {
            state.SkipWithError("not idle within the time limit");
            return;
        }
        QScrollBar *bar = logScrollBar(&rig.window);
        constexpr int Steps = 200;
        int slow = 0;
        int slowCpu = 0;
        double worst = 0;
        double worstCpu = 0;
        double total = 0;
        for (int i = 0; i <= Steps; ++i) {
            QElapsedTimer frame;
            frame.start();
            const qint64 cpuStart = cpuNs();
            bar->setValue(bar->minimum() + int(qint64(bar->maximum() - bar->minimum()) * i / Steps));
            QCoreApplication::processEvents();
            rig.viewport->repaint();
            const double ms = double(frame.nsecsElapsed()) / 1e6;
            const double cpuMs = double(cpuNs() - cpuStart) / 1e6;
            slow += ms > 16 ? 1 : 0;
            slowCpu += cpuMs > 16 ? 1 : 0;
            worstCpu = std::max(worstCpu, cpuMs);
            worst = std::max(worst, ms);
            total += ms;
        }
        state.counters["slow_frames"] = slow;
        state.counters["slow_frames_cpu"] = slowCpu;
        state.counters["worst_frame_cpu_ms"] = worstCpu;
        state.counters["worst_frame_ms"] = worst;
        state.counters["mean_frame_ms"] = total / (Steps + 1);
        state.counters["peak_MB"] = double(statusKilobytes("VmHWM")) / 1024.0;
        const QTextCursor top = rig.window.findChild<QPlainTextEdit *>(QStringLiteral("Page"))
                                    ->cursorForPosition(QPoint(0, rig.viewport->height() - 4));
        if (!top.block().text().contains(LastWord))
            state.SkipWithError("the last step does not show the last line");
    }
}
BENCHMARK(BM_ReaderScroll)->Arg(100000)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// BM_ReaderFindLast/N: the N-line log, loaded, the cursor at its start; Ctrl+F and the word that
// only the last line holds, typed at once, until the match is selected on screen and the loop is
// idle:
//   find_ms           wall-clock time from the typed word to the match selected,
//   find_cpu_ms       the process's CPU time until idle, stall_ms the longest the loop was kept
//                     busy in one go, peak_MB the peak resident set over the whole run.
void BM_ReaderFindLast(benchmark::State &state)
{
    const QString fileName = logFile(int(state.range(0)));
    for (auto _ : state) {
        ReaderRig rig;
        rig.dialogs->fileName = fileName;
        LoopWatch watch(rig.viewport);
        resetPeak();
        watch.start();
        rig.window.Open1Click();
        if (!watch.waitUntilIdle()) {
            state.SkipWithError("not idle within the time limit");
            return;
        }
        auto *page = rig.window.findChild<QPlainTextEdit *>(QStringLiteral("Page"));
        rig.window.Find1Click();
        auto *findText = rig.window.findChild<QLineEdit *>(QStringLiteral("FindText"));
        watch.start();
        QElapsedTimer clock;
        clock.start();
        findText->setText(LastWord);
        Q_EMIT findText->textEdited(LastWord);
        qint64 foundNs = -1;
        while (clock.elapsed() < 600000) {
            if (page->textCursor().selectedText() == LastWord) {
                foundNs = clock.nsecsElapsed();
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        if (foundNs < 0 || !watch.waitUntilIdle()) {
            state.SkipWithError("the last line was not found");
            return;
        }
        state.counters["find_ms"] = double(foundNs) / 1e6;
        state.counters["find_cpu_ms"] = watch.cpuUntilIdleMs();
        state.counters["stall_ms"] = double(watch.longestStallNs) / 1e6;
        state.counters["peak_MB"] = double(statusKilobytes("VmHWM")) / 1024.0;
    }
}
BENCHMARK(BM_ReaderFindLast)->Arg(100000)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReaderOpenSingleLine(benchmark::State &state)
{
    openAndMeasure(state, singleLineFile());
}
BENCHMARK(BM_ReaderOpenSingleLine)->Iterations(1)->Unit(benchmark::kMillisecond);

// A plain-text file: peak_x_file is what the reader's memory estimate must allow per byte.
void BM_ReaderOpenPlainText(benchmark::State &state)
{
    openAndMeasure(state, plainTextFile(int(state.range(0))));
}
BENCHMARK(BM_ReaderOpenPlainText)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A plain-text file of 1,000,000 lines of two letters: what each line costs beside its bytes.
void BM_ReaderOpenShortLines(benchmark::State &state)
{
    const QString fileName = logFolder() + QStringLiteral("/short-lines.txt");
    if (!QFile::exists(fileName))
        saveBytes(fileName, {QByteArray("ok\n").repeated(1000000)});
    openAndMeasure(state, fileName);
}
BENCHMARK(BM_ReaderOpenShortLines)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReaderReopen(benchmark::State &state)
{
    const QString fileName = logFile(100000);
    for (auto _ : state) {
        ReaderRig rig;
        rig.dialogs->fileName = fileName;
        LoopWatch watch(rig.viewport);
        const long before = statusKilobytes("VmRSS");
        for (int i = 1; i <= 10; ++i) {
            watch.start();
            rig.window.Open1Click();
            watch.waitUntilIdle();
            if (i == 1 || i == 2 || i == 5)
                state.counters["rss_after_" + std::to_string(i) + "_MB"] = double(statusKilobytes("VmRSS") - before) / 1024.0;
        }
        state.counters["rss_after_10_MB"] = double(statusKilobytes("VmRSS") - before) / 1024.0;
    }
}
BENCHMARK(BM_ReaderReopen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sheets in a PDF that our printer wrote: one page object each.
int pdfPages(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int pages = 0;
    QByteArray carry;
    while (!file.atEnd()) {
        const QByteArray chunk = carry + file.read(1 << 20);
        pages += int(chunk.count("/Type /Page\n"));
        carry = chunk.right(16);
        pages -= int(carry.count("/Type /Page\n"));
    }
    return pages + int(carry.count("/Type /Page\n"));
}

void BM_ReaderPrintPdf(benchmark::State &state)
{
    const QString fileName = logFile(int(state.range(0)));
    const double fileMb = double(QFileInfo(fileName).size()) / 1e6;
    const QString pdf = logFolder() + QStringLiteral("/printed-%1.pdf").arg(state.range(0));
    for (auto _ : state) {
        ReaderRig rig;
        rig.dialogs->fileName = fileName;
        LoopWatch watch(rig.viewport);
        watch.start();
        rig.window.Open1Click();
        if (!watch.waitUntilIdle()) {
            state.SkipWithError("the log did not load within the time limit");
            return;
        }
        QFile::remove(pdf);
        rig.dialogs->pdfName = pdf;
        const long rssShown = statusKilobytes("VmRSS");
        resetPeak();
        watch.start();
        QElapsedTimer clock;
        clock.start();
        rig.window.Print1Click();
        const qint64 commandNs = clock.nsecsElapsed();
        if (!watch.waitUntilIdle()) {
            state.SkipWithError("the print did not end within the time limit");
            return;
        }
        // The loop was idle for 200 ms before waitUntilIdle returned.
        const double printMs = double(clock.nsecsElapsed()) / 1e6 - 200;
        const long peak = statusKilobytes("VmHWM");
        const int pages = pdfPages(pdf);
        state.counters["file_MB"] = fileMb;
        state.counters["print_ms"] = printMs;
        state.counters["print_command_ms"] = double(commandNs) / 1e6;
        state.counters["stall_ms"] = double(std::max(commandNs, watch.longestStallNs)) / 1e6;
        state.counters["stall_cpu_ms"] = double(watch.longestBusyCpuNs) / 1e6;
        state.counters["pages"] = pages;
        state.counters["pages_per_s"] = pages / (printMs / 1000.0);
        state.counters["rss_shown_MB"] = double(rssShown) / 1024.0;
        state.counters["peak_rise_MB"] = double(peak - rssShown) / 1024.0;
        state.counters["peak_rise_x_file"] = double(peak - rssShown) / 1024.0 / fileMb;
        QFile::remove(pdf);
    }
}
BENCHMARK(BM_ReaderPrintPdf)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
