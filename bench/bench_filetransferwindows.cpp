// Chat lines while a file crosses between two private windows over loopback: the time from a line
// sent on the sender's window to the line shown on the receiver's page, while chunks of a large
// file go the same way; and beside it the same with no transfer.
//   build/bench/bench_filetransferwindows
#include "chatbenchwindow.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>
#include <vector>

namespace {

// Saves every offered file at one place.
class SavingDialogs : public ScriptedDialogs
{
public:
    QString target;
    std::optional<QString> saveReceivedFileName(QWidget *, const QString &, const QString &) override
    {
        return target;
    }
    std::optional<QString> openFileName(QWidget *, const QString &) override { return source; }
    QString source;
};

std::unique_ptr<Tcfaboform> makePrivateWindow(const QString &name, quint16 port, SavingDialogs **dialogs)
{
    auto window = std::make_unique<Tcfaboform>();
    auto scripted = std::make_unique<SavingDialogs>();
    scripted->name = name;
    scripted->port = QString::number(port);
    *dialogs = scripted.get();
    window->setDialogs(std::move(scripted));
    window->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    return window;
}

QTextDocument *pageOf(Tcfaboform *window)
{
    return window->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document();
}

bool pageHas(Tcfaboform *window, const QString &text)
{
    return pageOf(window)->toPlainText().contains(text);
}

// Argument 0: no file crosses; 1: a 4 GiB file crosses the same way as the lines; 2: it crosses
// against them (the lines go from the receiver to the sender).
void BM_LineSendToShownDuringTransfer(benchmark::State &state)
{
    const bool transfer = state.range(0) != 0;
    const bool against = state.range(0) == 2;
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("large.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(4) << 30)) {
            state.SkipWithError("cannot make the file");
            return;
        }
    }
    const quint16 port = freePort();
    SavingDialogs *senderDialogs = nullptr;
    SavingDialogs *receiverDialogs = nullptr;
    auto sender = makePrivateWindow(QStringLiteral("Ann"), port, &senderDialogs);
    auto receiver = makePrivateWindow(QStringLiteral("Bob"), port, &receiverDialogs);
    senderDialogs->source = source;
    receiverDialogs->target = folder.filePath(QStringLiteral("received.bin"));
    sender->Listen1Click();
    receiver->Connect1Click();
    if (!spinUntil([&] { return pageHas(sender.get(), QStringLiteral("Private conversation:")) && pageHas(receiver.get(), QStringLiteral("Private conversation:")); })) {
        state.SkipWithError("no private conversation");
        return;
    }
    if (transfer) {
        sender->SendFile1Click();
        QPushButton *save = nullptr;
        if (!spinUntil([&] { return (save = receiver->findChild<QPushButton *>(QStringLiteral("SaveFile"))) != nullptr; }, 120'000)) {
            state.SkipWithError("no offer");
            return;
        }
        save->click();
        // Under way at full speed before the first line.
        spinUntil([&] { return pageHas(receiver.get(), QStringLiteral("%")) || receiver->findChild<QWidget *>(QStringLiteral("FileReceiving1")); });
    }
    Tcfaboform *typing = against ? receiver.get() : sender.get();
    QLineEdit *entry = typing->findChild<QLineEdit *>(QStringLiteral("Entry"));
    QTextDocument *page = pageOf(against ? sender.get() : receiver.get());
    std::vector<double> micros;
    bool stillCrossing = true;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            const QString line = QStringLiteral("line %1 while a file crosses").arg(i);
            QElapsedTimer timer;
            double shownAfter = -1;
            // Timed the moment the page changes: the event loop may be busy for a while after.
            const QMetaObject::Connection watch = QObject::connect(page, &QTextDocument::contentsChanged, page, [&] {
                if (shownAfter < 0 && page->lastBlock().text().endsWith(line))
                    shownAfter = double(timer.nsecsElapsed()) / 1000.0;
            });
            timer.start();
            entry->setText(line);
            typing->PanelClick();
            spinUntil([&] { return shownAfter >= 0; });
            QObject::disconnect(watch);
            micros.push_back(shownAfter);
        }
        QWidget *row = receiver->findChild<QWidget *>(QStringLiteral("FileReceiving1"));
        stillCrossing = !transfer || row != nullptr;
        // The receiver's figures as it shows them: how far and how fast.
        if (row)
            state.SetLabel(row->accessibleName().toStdString());
    }
    if (!stillCrossing)
        state.SkipWithError("the file was through before the last line");
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["lines"] = double(micros.size());
}
BENCHMARK(BM_LineSendToShownDuringTransfer)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    // The identities the windows make live here, never in the user's own data folder.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    return runWindowBenchmarks(argc, argv);
}
