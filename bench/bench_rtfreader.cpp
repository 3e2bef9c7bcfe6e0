// Filling a document from a conversation log, beside the two ways Qt fills one on its own: the
// same lines as plain text (setPlainText, the floor) and as HTML (setHtml). The log is what the
// chat program saves: three colours, "\cfN\f0\fs20 text\par" per line, about 70 bytes a line.
// Goals: within 1.5x of setPlainText, faster than setHtml, linear in the number of lines.
//
// Before the timed runs, the program measures the peak memory of each load in a child process of
// its own (the rise of the child's peak resident set over what it held before the load) and prints
// it against the file's size; the goal is under 10x. "--no_memory" leaves that table out.
#include "rtfreader.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>

namespace {

constexpr const char *kWords[] = {
    "hello", "there", "how", "are", "you", "today", "the", "connection", "works", "fine",
    "let's", "meet", "at", "noon", "caf\xe9", "tomorrow", "maybe", "later", "sure", "ok",
    "{braces}", "back\\slash", "price", "\x80" "5", "thanks", "bye",
};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

struct Line
{
    int colour; // 1 own (green), 2 peer (blue), 3 system note (grey)
    QByteArray text; // Windows-1252
};

// A fixed sequence of lines, the same for every format: reproducible from run to run.
QList<Line> conversation(int lines)
{
    QList<Line> result;
    result.reserve(lines);
    std::uint32_t state = 1216767;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    for (int i = 0; i < lines; ++i) {
        Line line;
        line.colour = 1 + int(next() % 3);
        if (line.colour == 3) {
            line.text = "Connected from: 127.0.0." + QByteArray::number(int(next() % 255));
        } else {
            line.text = line.colour == 2 ? "Peer: " : "";
            const int words = 6 + int(next() % 7);
            for (int w = 0; w < words; ++w) {
                if (w > 0)
                    line.text += ' ';
                line.text += kWords[next() % kWordCount];
            }
        }
        result.append(line);
    }
    return result;
}

QByteArray logRtf(const QList<Line> &lines)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}\r\n"
                     "{\\colortbl ;\\red0\\green128\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;}\r\n"
                     "\\viewkind4\\uc1\\pard";
    rtf.reserve(qsizetype(lines.size()) * 72 + 256);
    for (const Line &line : lines) {
        rtf += "\\cf";
        rtf += char('0' + line.colour);
        rtf += "\\f0\\fs20 ";
        for (const char c : line.text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\\' || c == '{' || c == '}') {
                rtf += '\\';
                rtf += c;
            } else if (byte >= 0x80) {
                static constexpr char Hex[] = "0123456789abcdef";
                rtf += "\\'";
                rtf += Hex[byte >> 4];
                rtf += Hex[byte & 15];
            } else {
                rtf += c;
            }
        }
        rtf += "\\par\r\n";
    }
    rtf += "}\r\n";
    return rtf;
}

QString plainText(const QList<Line> &lines)
{
    QString text;
    text.reserve(qsizetype(lines.size()) * 50);
    for (const Line &line : lines) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString::fromLatin1(line.text).replace(QChar(0x80), QChar(0x20AC));
    }
    return text;
}

QString html(const QList<Line> &lines)
{
    static const char *const colours[] = {"", "#008000", "#0000ff", "#808080"};
    QString out = QStringLiteral("<html><body style=\"font-family:'MS Sans Serif'; font-size:10pt\">\n");
    out.reserve(qsizetype(lines.size()) * 90);
    for (const Line &line : lines) {
        out += QStringLiteral("<p style=\"margin:0; color:%1\">").arg(QLatin1String(colours[line.colour]));
        out += QString::fromLatin1(line.text).replace(QChar(0x80), QChar(0x20AC)).toHtmlEscaped();
        out += QStringLiteral("</p>\n");
    }
    out += QStringLiteral("</body></html>\n");
    return out;
}

void BM_RtfReaderLoad(benchmark::State &state)
{
    const QByteArray rtf = logRtf(conversation(int(state.range(0))));
    QTextDocument document;
    for (auto _ : state) {
        RtfReader::load(&document, rtf);
        benchmark::DoNotOptimize(document.blockCount());
    }
    if (document.blockCount() != state.range(0))
        state.SkipWithError("wrong number of blocks");
    state.SetBytesProcessed(state.iterations() * rtf.size());
    state.counters["file_MB"] = double(rtf.size()) / 1e6;
}

// A document as word processors write one, not a log: a font table with a Symbol font, a style
// sheet, document information, a list table, a theme and a picture as hex data, then paragraphs
// with revision marks on every run, bookmarks, hyperlink fields, Unicode escapes with fallbacks,
// bulleted items, table rows and a code page other than the document's. `paragraphs` sets its size
// (about 600 bytes a paragraph).
QByteArray wordProcessorRtf(int paragraphs)
{
    QByteArray rtf =
        "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff0\\deff0\\stshfdbch0\\deflang1033\r\n"
        "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
        "{\\f3\\fbidi\\froman\\fcharset2\\fprq2{\\*\\panose 05050102010706020507}Symbol;}"
        "{\\f37\\fswiss\\fcharset0\\fprq2 Calibri;}{\\f38\\fswiss\\fcharset204\\fprq2 Calibri Cyr;}}\r\n"
        "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red31\\green73\\blue125;}\r\n"
        "{\\*\\defchp \\f37\\fs22 }{\\stylesheet{\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar"
        "\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 \\rtlch\\fcs1 \\af0"
        "\\afs22 \\ltrch\\fcs0 \\f37\\fs22\\lang1033 \\snext0 \\sqformat \\spriority0 Normal;}"
        "{\\*\\cs10 \\additive \\ssemihidden Default Paragraph Font;}}\r\n"
        "{\\*\\listtable{\\list\\listtemplateid-1\\listhybrid{\\listlevel\\levelnfc23\\levelnfcn23"
        "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1\\lvltentative{\\leveltext"
        "\\leveltemplateid67698689\\'01\\u-3913 ?;}{\\levelnumbers;}\\f3\\fbias0 \\fi-360\\li720"
        "\\lin720 }{\\listname ;}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1"
        "\\listoverridecount0\\ls1}}\r\n"
        "{\\*\\rsidtbl \\rsid1334\\rsid2296\\rsid9012}{\\info{\\title Notes}{\\author A. Writer}"
        "{\\creatim\\yr2020\\mo3\\dy4\\hr10\\min5}}\r\n";
    QByteArray theme = "{\\*\\themedata ";
    for (int i = 0; i < 2000; ++i)
        theme += "504b030414000600080000002100e9de0fbfff0000001c020000130000005b436f6e74656e\r\n";
    rtf += theme + "}\r\n";
    rtf.reserve(rtf.size() + qsizetype(paragraphs) * 620 + 256);
    std::uint32_t state = 271828;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    for (int p = 0; p < paragraphs; ++p) {
        const unsigned kind = next() % 10;
        if (kind == 0) {
            rtf += "\\trowd \\irow0\\irowband0\\ts11\\trgaph108\\trleft-108\\clvertalt\\clbrdrt"
                   "\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3\\clwWidth4788\\clshdrawnil \\cellx4680"
                   "\\clvertalt\\cltxlrtb\\clftsWidth3\\clwWidth4788 \\cellx9468\\pard\\plain \\ltrpar"
                   "\\ql \\li0\\ri0\\widctlpar\\intbl\\wrapdefault\\aspalpha\\aspnum\\faauto"
                   "\\adjustright\\rin0\\lin0 {\\rtlch\\fcs1 \\af0\\afs22 \\ltrch\\fcs0 \\f37\\fs22"
                   "\\insrsid2296 Quarterly figures\\cell }{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 "
                   "\\insrsid2296 12,345.67 \\'80\\cell }\\pard \\ltrpar\\ql \\li0\\ri0\\widctlpar"
                   "\\intbl\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0 {\\rtlch"
                   "\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid2296 \\trowd \\irow0\\irowband0\\cellx4680"
                   "\\cellx9468\\row }\r\n";
            continue;
        }
        if (kind == 1) {
            rtf += "{\\listtext\\pard\\plain\\ltrpar \\rtlch\\fcs1 \\af0\\afs22 \\ltrch\\fcs0 "
                   "\\f3\\fs22\\insrsid9012 \\loch\\af3\\dbch\\af0\\hich\\f3 \\'b7\\tab}";
            rtf += "\\pard\\plain \\ltrpar\\ql \\fi-360\\li720\\ri0\\sa200\\sl276\\slmult1"
                   "\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto\\ls1\\adjustright\\rin0"
                   "\\lin720\\itap0\\pararsid9012 {\\rtlch\\fcs1 \\af0\\afs22 \\ltrch\\fcs0 "
                   "\\f37\\fs22\\lang1033\\insrsid9012 An item of the list with some words\\par }";
            rtf += "\r\n";
            continue;
        }
        rtf += "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar"
               "\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 "
               "\\rtlch\\fcs1 \\af0\\afs22 \\ltrch\\fcs0 \\f37\\fs22\\lang1033\\insrsid1334 ";
        rtf += "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1334 The committee met on Tuesday "
               "and agreed that the caf\\'e9 stays open \\endash  }";
        if (kind == 2) {
            rtf += "{\\field{\\*\\fldinst {\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1334 "
                   "HYPERLINK \"http://example.org/minutes\" }}{\\fldrslt {\\rtlch\\fcs1 \\af0 "
                   "\\ltrch\\fcs0 \\cs15\\ul\\cf2\\insrsid1334 the minutes}}}";
        } else if (kind == 3) {
            rtf += "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\f38\\insrsid1334 \\'cf\\'f0\\'e8\\'e2"
                   "\\'e5\\'f2 }{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1334 \\u8220\\'93"
                   "quoted\\u8221\\'94 \\u20320\\'3f\\u22909\\'3f }";
        } else {
            rtf += "{\\*\\bkmkstart _Toc1}{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\b\\insrsid2296 "
                   "as recorded}{\\*\\bkmkend _Toc1}{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 "
                   "\\insrsid2296  by the secretary, with thanks to everyone who came.}";
        }
        rtf += "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1334 \\par }\r\n";
    }
    rtf += "{\\*\\datastore 0105000002000000}}\r\n";
    return rtf;
}

// Documents from word processors: mostly markup, about a tenth of the bytes shown as text.
void BM_RtfReaderWordProcessor(benchmark::State &state)
{
    const QByteArray rtf = wordProcessorRtf(int(state.range(0)));
    QTextDocument document;
    for (auto _ : state) {
        RtfReader::load(&document, rtf);
        benchmark::DoNotOptimize(document.blockCount());
    }
    if (document.blockCount() < state.range(0))
        state.SkipWithError("too few blocks");
    state.SetBytesProcessed(state.iterations() * rtf.size());
    state.counters["file_MB"] = double(rtf.size()) / 1e6;
}

// A big plain-text file (UTF-8, a character outside ASCII on its first line) opened a slice at a
// time as the reader window opens it, 20 ms a slice: how long the longest slice and the first keep
// the window busy. `megabytes` sets its size.
QByteArray plainTextFile(int megabytes)
{
    QByteArray text = "Gr\xc3\xbc\xc3\x9f" "e aus einer langen Textdatei\n";
    text.reserve(qsizetype(megabytes) * 1024 * 1024 + 64);
    for (int i = 0; text.size() < qsizetype(megabytes) * 1024 * 1024; ++i)
        text += "line " + QByteArray::number(i) + " of a long text file, caf\xc3\xa9 and more words\n";
    return text;
}

void BM_PlainTextSlices(benchmark::State &state)
{
    const QByteArray text = plainTextFile(int(state.range(0)));
    double longest = 0;
    double first = 0;
    int slices = 0;
    for (auto _ : state) {
        QTextDocument document;
        RtfReader::Loader loader(&document, text);
        slices = 0;
        longest = 0;
        bool done = false;
        while (!done) {
            QElapsedTimer timer;
            timer.start();
            done = loader.step(QDeadlineTimer(20));
            const double ms = timer.nsecsElapsed() / 1e6;
            if (slices == 0)
                first = ms;
            longest = std::max(longest, ms);
            ++slices;
        }
        benchmark::DoNotOptimize(document.blockCount());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["first_slice_ms"] = first;
    state.counters["longest_slice_ms"] = longest;
    state.counters["slices"] = slices;
}

void BM_SetPlainText(benchmark::State &state)
{
    const QString text = plainText(conversation(int(state.range(0))));
    QTextDocument document;
    for (auto _ : state) {
        document.setPlainText(text);
        benchmark::DoNotOptimize(document.blockCount());
    }
}

void BM_SetHtml(benchmark::State &state)
{
    const QString markup = html(conversation(int(state.range(0))));
    QTextDocument document;
    for (auto _ : state) {
        document.setHtml(markup);
        benchmark::DoNotOptimize(document.blockCount());
    }
}

// The least any reader can do for the same page: the lines already decoded, one insertText per
// line with one of three prepared formats, inside one edit block.
void BM_CursorColouredLines(benchmark::State &state)
{
    const QList<Line> lines = conversation(int(state.range(0)));
    QStringList texts;
    for (const Line &line : lines)
        texts.append(QString::fromLatin1(line.text).replace(QChar(0x80), QChar(0x20AC)));
    QTextCharFormat formats[4];
    const QColor colours[4] = {QColor(), QColor(0, 128, 0), QColor(0, 0, 255), QColor(128, 128, 128)};
    for (int c = 1; c < 4; ++c) {
        formats[c].setFontFamilies(QStringList{QStringLiteral("MS Sans Serif")});
        formats[c].setFontPointSize(10);
        formats[c].setForeground(colours[c]);
    }
    QTextDocument document;
    for (auto _ : state) {
        document.setUndoRedoEnabled(false);
        document.clear();
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0)
                cursor.insertBlock();
            cursor.insertText(texts.at(i), formats[lines.at(i).colour]);
        }
        cursor.endEditBlock();
        benchmark::DoNotOptimize(document.blockCount());
    }
}

BENCHMARK(BM_CursorColouredLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfReaderLoad)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfReaderLoad)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfReaderWordProcessor)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextSlices)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPlainText)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPlainText)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetHtml)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The rise of the peak resident set while `fill` runs, measured in a child so that each load
// starts from the same small process. `prepare` builds the input and makes one small load first,
// so that the code and the one-time tables a load touches are in memory before the measurement.
// Returns -1 when the child could not report.
long peakRiseKilobytes(const std::function<void(QTextDocument &)> &prepare,
                       const std::function<void(QTextDocument &)> &fill)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(pipeEnds[0]);
        QTextDocument document;
        prepare(document);
        const long before = peakKilobytes();
        fill(document);
        const long rise = peakKilobytes() - before;
        const ssize_t written = write(pipeEnds[1], &rise, sizeof rise);
        _exit(written == sizeof rise ? 0 : 1);
    }
    close(pipeEnds[1]);
    long rise = -1;
    if (read(pipeEnds[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return rise;
}

void reportPeakMemory()
{
    std::printf("Peak memory of one load (rise of the peak resident set), against the RTF file:\n");
    std::printf("%10s %10s %14s %8s %14s %14s\n", "lines", "file MB", "RtfReader MB", "x file",
                "setPlain MB", "setHtml MB");
    for (const int lines : {1000, 100000, 1000000}) {
        const QByteArray rtf = logRtf(conversation(lines));
        // Everything a load is handed is built before the measurement starts.
        QByteArray rtfCopy;
        QString text;
        QString markup;
        const QList<Line> warmUp = conversation(20);
        const long reader = peakRiseKilobytes(
            [&](QTextDocument &d) {
                rtfCopy = rtf;
                RtfReader::load(&d, logRtf(warmUp));
            },
            [&](QTextDocument &d) { RtfReader::load(&d, rtfCopy); });
        const long plain = peakRiseKilobytes(
            [&](QTextDocument &d) {
                text = plainText(conversation(lines));
                d.setPlainText(plainText(warmUp));
            },
            [&](QTextDocument &d) { d.setPlainText(text); });
        const long rich = lines > 100000 ? -1
                                         : peakRiseKilobytes(
                                               [&](QTextDocument &d) {
                                                   markup = html(conversation(lines));
                                                   d.setHtml(html(warmUp));
                                               },
                                               [&](QTextDocument &d) { d.setHtml(markup); });
        const double fileMb = double(rtf.size()) / 1e6;
        std::printf("%10d %10.2f %14.1f %8.2f %14.1f %14s\n", lines, fileMb, reader * 1.024e-3,
                    reader * 1024.0 / double(rtf.size()), plain * 1.024e-3,
                    rich < 0 ? "-" : QByteArray::number(rich * 1.024e-3, 'f', 1).constData());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // "--no_memory" leaves out the memory table, for profiling the timed runs alone.
    bool memory = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no_memory") == 0) {
            memory = false;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (memory)
        reportPeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
