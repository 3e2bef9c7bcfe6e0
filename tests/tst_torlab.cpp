// Two real chat windows through a private Tor network on this computer (tests/torlab/torlab.sh:
// three authorities and three relays on 127.0.0.1, never the public network): a host reachable
// through Tor, a caller connecting to its .onion; lines both ways, classic and private, a file;
// Disconnect then Listen keeping the address; a typo; a host gone; nothing of tor's left after
// the program ends, normally or killed. Run by tests/torlab/run.sh, which removes the lab on
// every way out.
#include "cfabounit.h"
#include "chatsession.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "filetransferpanel.h"
#include "onionaddress.h"
#include "protocolchoice.h"
#include "socksconnector.h"
#include "torcontrol.h"
#include "torprocess.h"
#include "torservice.h"
#include "privatepeer.h"
#include "sessionfiles.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {
// listen() and connectTo() file their scripted answers under these texts before they click, so the
// wording has to match the program's prompts.
const QString NamePrompt = QStringLiteral("Enter a user name for this session");
const QString PortPrompt = QStringLiteral("Enter the port number for this session");
const QString AddressPrompt = QStringLiteral("Enter the IP address to connect to");
// Blue marks what the other side said and Grey the notes. linesIn() compares colours for equality,
// so even a slight change of shade in the program leaves these searches empty.
const QColor Blue(0, 0, 255);
const QColor Grey(128, 128, 128);
// The onion's port: a number callers dial, never bound on this computer.
constexpr int OnionPort = 6767;
// Bootstrapping in the lab took 10-63 s; a first call after publishing a few seconds more.
constexpr int BootstrapMs = 150'000;
// Added to BootstrapMs in connectBoth(), which gives a call 240 s in all: the caller's own tor may
// still have to start.
constexpr int CallMs = 90'000;
// Group 1 is the whole address, 56 base32 characters and ".onion", without the sentence around it.
// The port is written out here, so it changes together with OnionPort.
const QRegularExpression PublishedNote(
    QStringLiteral("^Callers anywhere reach you through Tor at ([a-z2-7]{56}\\.onion), port 6767 \\(the first "
                   "call can take up to a minute\\)\\.$"));

// Empty when the variable is not set; initTestCase() then skips the whole run.
QString labDir()
{
    return qEnvironmentVariable("CONFABO_TORLAB_DIR");
}

QString labScript()
{
    return qEnvironmentVariable("CONFABO_TORLAB_SCRIPT");
}

// The pids of every tor whose command line names `folder`.
QStringList torsIn(const QString &folder)
{
    QStringList pids;
    // The listing also holds entries that are no process. They have no comm file that says "tor",
    // so they drop out, as does a process that ends before its files are opened.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : entries) {
        // The name is checked first because a shell or this test itself can have the folder on its
        // command line too. The kernel ends comm with a newline, hence trimmed().
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "tor")
            continue;
        // The arguments are separated by zero bytes, which a QByteArray search passes over. The
        // added slash keeps ".../host" from matching a neighbour such as ".../host2/data".
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toUtf8() + '/'))
            pids.append(pid);
    }
    return pids;
}

// One chat window with a data folder of its own, worked through its real buttons, menu actions and
// entry line. The window takes over the fake dialogs, so `dialogs` is a plain pointer that is good
// only while the window lives.
struct Side
{
    QString data;
    std::unique_ptr<Tcfaboform> window;
    FakeDialogs *dialogs = nullptr;

    explicit Side(const QString &name)
        : data(labDir() + QLatin1Char('/') + name),
          window(std::make_unique<Tcfaboform>())
    {
        QDir().mkpath(data);
        auto fake = std::make_unique<FakeDialogs>();
        // Taken before the move, which leaves `fake` empty.
        dialogs = fake.get();
        window->setDialogs(std::move(fake));
        // Set before anything can start a tor. Separate folders keep the two sides apart and let
        // torsIn() tell whose tor is running.
        window->session()->protocolChoice().setDataFolder(data);
        window->show();
    }
    ChatSession *session() const { return window->session(); }
    QAction *action(const char *name) const { return window->findChild<QAction *>(QLatin1String(name)); }
    ConversationPage *page() const { return window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QLineEdit *entry() const { return window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    FileTransferPanel *panel() const { return window->findChild<FileTransferPanel *>(QStringLiteral("FileTransfers")); }
    QString status() const { return window->statusText(); }
    void setPrivate(bool on)
    {
        // trigger() flips the action, so it is used only when the state differs; asking twice for
        // private leaves it on.
        if (action("Private1")->isChecked() != on)
            action("Private1")->trigger();
    }
    void listen()
    {
        // The answers go in before the click, because click() runs the button's handler before it
        // returns.
        dialogs->answer(NamePrompt, QStringLiteral("Ann"));
        dialogs->answer(PortPrompt, QString::number(OnionPort));
        window->findChild<QToolButton *>(QStringLiteral("ToolButton4"))->click();
    }
    void connectTo(const QString &address)
    {
        dialogs->answer(NamePrompt, QStringLiteral("Bob"));
        dialogs->answer(PortPrompt, QString::number(OnionPort));
        dialogs->answer(AddressPrompt, address);
        window->findChild<QToolButton *>(QStringLiteral("ToolButton6"))->click();
    }
    void disconnect() { window->findChild<QToolButton *>(QStringLiteral("ToolButton8"))->click(); }
    void say(const QString &text)
    {
        // setText() replaces whatever was left in the entry; the Return key then sends it as a
        // user would.
        entry()->setText(text);
        QTest::keyClick(entry(), Qt::Key_Return);
    }
    QStringList linesIn(const QColor &colour) const
    {
        QStringList found;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            // A block takes the colour of its first fragment, so a line of several colours counts
            // under the first. An empty block has no fragment to ask and falls back on the block's
            // own format.
            const QColor blockColour = block.begin() != block.end()
                                           ? block.begin().fragment().charFormat().foreground().color()
                                           : block.charFormat().foreground().color();
            if (blockColour == colour)
                found << block.text();
        }
        return found;
    }
    bool noted(const QString &text) const { return linesIn(Grey).contains(text); }
    // The address of the last "reach you through Tor" note.
    QString publishedAddress() const
    {
        const QStringList notes = linesIn(Grey);
        // Searched from the newest note back, since the page keeps the notes of earlier Listens.
        // With no match the result is empty, which is what hostPublishesWithinTheLab() waits to
        // see change.
        for (auto note = notes.crbegin(); note != notes.crend(); ++note) {
            if (const QRegularExpressionMatch match = PublishedNote.match(*note); match.hasMatch())
                return match.captured(1);
        }
        return {};
    }
    int publishedNotes() const { return int(linesIn(Grey).filter(PublishedNote).size()); }
};

} // namespace

// Qt Test runs the slots in the order they are declared, and here that order matters: the windows,
// the published address, the private setting and the lines on the pages all carry over from one
// test to the next. A test moved or run alone lacks what the earlier ones set up.
class TorLabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void hostPublishesWithinTheLab();
    void classicLinesBothWays();
    void disconnectThenListenKeepsTheAddress();
    void privateLinesAndAFile();
    void aTypoIsNeverDialled();
    void aHostGoneIsNamed();
    void exitLeavesNoTor();
    void aKilledProgramLeavesNoTor();
    void cleanupTestCase();

private:
    // Declared outside the slots, so Qt Test does not run these two as tests; the tests call them
    // when the windows are ready.
    void connectBoth();
    void labIsLoopbackOnly();

    std::unique_ptr<Side> m_host;
    std::unique_ptr<Side> m_caller;
    // Filled by hostPublishesWithinTheLab() and used by the later tests to call, to compare and to
    // misspell.
    QString m_address;
    QList<QProcess *> m_lab;
};

void TorLabTest::initTestCase()
{
    // A skip in initTestCase() skips every test, so a plain run without the lab does not fail.
    if (labDir().isEmpty() || labScript().isEmpty())
        QSKIP("run by tests/torlab/run.sh, which makes the lab");
    QElapsedTimer started;
    started.start();
    QProcess up;
    up.start(QStringLiteral("bash"), {labScript(), QStringLiteral("up"), labDir(),
                                      QString::number(QCoreApplication::applicationPid())});
    QVERIFY(up.waitForFinished(60'000));
    QVERIFY2(up.exitCode() == 0, up.readAllStandardError().constData());
    QFile nodes(labDir() + QStringLiteral("/nodes"));
    QVERIFY(nodes.open(QIODevice::ReadOnly));
    // Each line is the path of one node's configuration, handed to tor with -f. The newline at the
    // end of the file yields an empty last piece, which is passed over.
    for (const QByteArray &line : nodes.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        auto *node = new QProcess(this);
        // Without this, QProcess would collect the node's log in memory for the whole run.
        node->setStandardOutputFile(QProcess::nullDevice());
        // --defaults-torrc puts a file of the lab in the place of the system-wide defaults, so the
        // settings of this computer's own tor do not reach the node.
        node->start(QStringLiteral("tor"), {QStringLiteral("--defaults-torrc"), labDir() + QStringLiteral("/empty"),
                                            QStringLiteral("-f"), QString::fromLocal8Bit(line)});
        QVERIFY(node->waitForStarted());
        m_lab.append(node);
    }
    // Set before either window exists, so that it is there when the first tor starts. The child of
    // aKilledProgramLeavesNoTor() inherits it as well.
    qputenv(TorProcess::ConfigVariable, (labDir() + QStringLiteral("/client.conf")).toUtf8());
    qInfo("lab up in %lld ms", started.elapsed());
    m_host = std::make_unique<Side>(QStringLiteral("host"));
    m_caller = std::make_unique<Side>(QStringLiteral("caller"));
}

// Looks from two sides: the lab script's own check, then the routers listed by the host's tor. The
// host must have its tor running, so this is called only after the address is published.
void TorLabTest::labIsLoopbackOnly()
{
    QProcess check;
    check.start(QStringLiteral("bash"), {labScript(), QStringLiteral("check"), labDir()});
    QVERIFY(check.waitForFinished(30'000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    // Every router the host's tor knows of is one of the lab's, on 127.0.0.1.
    TorControl *control = m_host->session()->tor().process().control();
    QVERIFY(control);
    QList<QByteArray> routers;
    bool answered = false;
    // The reply is gathered while QTRY_VERIFY below keeps the event loop going. A refused command
    // leaves `answered` false and fails there, not as a puzzling empty list.
    control->command("GETINFO ns/all", [&](const TorControl::Reply &reply) {
        answered = reply.ok();
        for (const QByteArray &line : reply.lines) {
            if (line.startsWith("r "))
                routers.append(line);
        }
    });
    QTRY_VERIFY(answered);
    // Three authorities and three relays make six. The count also keeps the loop below from
    // passing on an empty list.
    QVERIFY(routers.size() >= 6);
    // An "r" line reads: r, nickname, identity, digest, date, time, address, so counting from 0
    // the address is field 6. On a shorter line value(6) is empty and the check fails.
    for (const QByteArray &router : std::as_const(routers))
        QVERIFY2(router.split(' ').value(6) == "127.0.0.1", router.constData());
}

void TorLabTest::hostPublishesWithinTheLab()
{
    QElapsedTimer started;
    started.start();
    // Must start unchecked, as the trigger below would otherwise switch Tor off.
    QVERIFY(!m_host->action("Tor1")->isChecked());
    m_host->action("Tor1")->trigger();
    QVERIFY(m_host->session()->isReachableThroughTor());
    m_host->listen();
    QVERIFY(m_host->session()->isListening());
    // This status passes once tor is up, so it is looked for before the long wait for the address.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->status().startsWith(QLatin1String("Starting Tor: ")), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_host->publishedAddress().isEmpty(), BootstrapMs);
    qInfo("Listen to the note with the address: %lld ms (tor bootstrapped in the lab)", started.elapsed());
    m_address = m_host->publishedAddress();
    QCOMPARE(OnionAddress::check(m_address), OnionAddress::Verdict::Valid);
    QCOMPARE(m_host->status(), QStringLiteral("Listening . . ."));
    QCOMPARE(m_host->session()->onionAddress(), m_address);
    // Nothing of the host listens on any address but loopback, and the router was asked nothing.
    QVERIFY(m_host->session()->outsideAddress().isEmpty());
    labIsLoopbackOnly();
}

void TorLabTest::connectBoth()
{
    QElapsedTimer started;
    started.start();
    // The notes of earlier calls stay on both pages, so new ones are told by count: with one old
    // "Connected to" note, success is the second. Merely finding the text would be true before the
    // call began.
    const QString connectedTo = QStringLiteral("Connected to %1.").arg(m_address);
    const QString connectedFrom = QStringLiteral("Connected from a caller through Tor.");
    const qsizetype before = m_caller->linesIn(Grey).count(connectedTo);
    const qsizetype hostBefore = m_host->linesIn(Grey).count(connectedFrom);
    const qsizetype errorsBefore = m_caller->linesIn(Grey).filter(QStringLiteral("Error connecting to:")).size();
    // Dialled in capitals while the expected note has the address in small letters, so this also
    // shows that case does not matter.
    m_caller->connectTo(m_address.toUpper());
    // Ends on success or on a new error note, so a failed call is reported at once and not after
    // the full 240 s. The check below then tells the two apart and prints the caller's notes.
    QTRY_VERIFY_WITH_TIMEOUT(m_caller->linesIn(Grey).count(connectedTo) == before + 1
                                 || m_caller->linesIn(Grey).filter(QStringLiteral("Error connecting to:")).size() > errorsBefore,
                             BootstrapMs + CallMs);
    QVERIFY2(m_caller->linesIn(Grey).count(connectedTo) == before + 1, qPrintable(m_caller->linesIn(Grey).join(QLatin1Char('\n'))));
    qInfo("Connect to connected: %lld ms", started.elapsed());
    QTRY_VERIFY(m_host->linesIn(Grey).count(connectedFrom) == hostBefore + 1);
    QCOMPARE(m_host->status(), QStringLiteral("Connected from: a caller through Tor"));
}

void TorLabTest::classicLinesBothWays()
{
    connectBoth();
    QElapsedTimer shown;
    shown.start();
    m_caller->say(QStringLiteral("hello through tor"));
    QTRY_VERIFY(m_host->linesIn(Blue).contains(QStringLiteral("Bob: hello through tor")));
    qInfo("a classic line's send-to-shown: %lld ms", shown.elapsed());
    m_host->say(QStringLiteral("and back"));
    QTRY_VERIFY(m_caller->linesIn(Blue).contains(QStringLiteral("Ann: and back")));
    // Only the caller leaves; the host has to go back to listening by itself, with no new click on
    // Listen.
    m_caller->disconnect();
    QTRY_VERIFY(m_host->noted(QStringLiteral("a caller through Tor disconnected.")));
    QTRY_COMPARE(m_host->status(), QStringLiteral("Listening . . ."));
}

void TorLabTest::disconnectThenListenKeepsTheAddress()
{
    // The earlier note with the same address is still on the page, so only a higher count proves
    // that the address was published again.
    const int before = m_host->publishedNotes();
    m_host->disconnect();
    QVERIFY(!m_host->session()->isListening());
    QVERIFY(!m_host->session()->tor().isPublished());
    m_host->listen();
    QTRY_VERIFY_WITH_TIMEOUT(m_host->publishedNotes() == before + 1, 30'000);
    QCOMPARE(m_host->publishedAddress(), m_address);
}

void TorLabTest::privateLinesAndAFile()
{
    // Private is chosen while disconnected, on both sides.
    m_host->disconnect();
    // Both sides stay private from here on; no later test turns it off.
    m_host->setPrivate(true);
    m_caller->setPrivate(true);
    m_host->listen();
    QTRY_VERIFY_WITH_TIMEOUT(m_host->status() == QLatin1String("Listening . . ."), 30'000);
    connectBoth();
    // Files stop being refused once the private conversation is set up, which makes this the sign
    // to wait for. qWaitFor() returns instead of ending the test, so the notes of both windows can
    // be printed first.
    if (!QTest::qWaitFor([this] { return !m_caller->session()->fileRefusal().refused(); }, 30'000)) {
        qWarning("caller: %s\nhost: %s", qPrintable(m_caller->linesIn(Grey).join(QLatin1Char('\n'))),
                 qPrintable(m_host->linesIn(Grey).join(QLatin1Char('\n'))));
        QFAIL("the private conversation through Tor was not set up");
    }
    QTRY_VERIFY(m_host->session()->fileRefusal().refused() == false);
    // Both ends must show the same code, since comparing it is how two people know they share one
    // conversation.
    QCOMPARE(m_caller->session()->privatePeer().code(), m_host->session()->privatePeer().code());
    m_caller->say(QStringLiteral("private through tor"));
    QTRY_VERIFY(m_host->linesIn(Blue).contains(QStringLiteral("Bob: private through tor")));
    m_host->say(QStringLiteral("private back"));
    QTRY_VERIFY(m_caller->linesIn(Blue).contains(QStringLiteral("Ann: private back")));

    QTemporaryDir folder;
    // Left uninitialised because the loop writes every byte. The length is odd, so no even block
    // size divides it and the last piece is a short one.
    QByteArray bytes(200'003, Qt::Uninitialized);
    // Byte 1 is 7919 >> 3 = 989, kept as 221; byte 2 is 15838 >> 3 = 1979, kept as 187. The
    // pattern repeats every 2048 bytes.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QString source = folder.filePath(QStringLiteral("lab.bin"));
    {
        // The inner scope closes the file, and so writes it out, before the caller opens it.
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QString saved = folder.filePath(QStringLiteral("saved.bin"));
    // Both file dialogs are answered ahead: where the host saves, and what the caller sends.
    m_host->dialogs->receivedSaveAnswers = {saved};
    m_caller->dialogs->openAnswer = source;
    m_caller->action("SendFile1")->trigger();
    QPushButton *save = nullptr;
    // The lookup is made afresh at each try and gives null until both the row and its Save button
    // exist, so `save` is set when the wait succeeds.
    QTRY_VERIFY_WITH_TIMEOUT((save = [this]() -> QPushButton * {
                                 QWidget *row = m_host->panel()->row(FileEvent::Direction::Incoming, 1);
                                 return row ? row->findChild<QPushButton *>(QStringLiteral("SaveFile")) : nullptr;
                             }()) != nullptr,
                             30'000);
    save->click();
    // The file is read only after this note, which tells that the saving is over.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->noted(QStringLiteral("lab.bin saved as ") + saved), 60'000);
    QFile received(saved);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), bytes);
    m_caller->disconnect();
    QTRY_VERIFY(m_host->status() == QLatin1String("Listening . . ."));
}

void TorLabTest::aTypoIsNeverDialled()
{
    QString typo = m_address;
    // Swapping two equal letters changes nothing, so "aa..." becomes "ba..." by the replacement
    // below, while "ab..." becomes "ba..." by the swap alone. Length and alphabet stay right,
    // which leaves the checksum to give the typo away.
    std::swap(typo[0], typo[1]);
    if (typo == m_address)
        typo[0] = typo[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    m_caller->connectTo(typo);
    // At once, before anything is dialled.
    QVERIFY(m_caller->noted(QStringLiteral("Error connecting to:") + typo));
    QVERIFY(m_caller->noted(OnionAddress::reason(OnionAddress::Verdict::BadChecksum)));
    QVERIFY(!m_caller->session()->tor().isCalling());
}

void TorLabTest::aHostGoneIsNamed()
{
    m_host->disconnect();
    QVERIFY(!m_host->session()->tor().isPublished());
    QElapsedTimer started;
    started.start();
    m_caller->connectTo(m_address);
    // Which of these comes up depends on how far the call gets before it fails, so any of the four
    // will do.
    const QStringList reasons{SocksConnector::reason(SocksConnector::Failure::HostGone),
                              SocksConnector::reason(SocksConnector::Failure::NoSuchOnion),
                              SocksConnector::reason(SocksConnector::Failure::Refused),
                              SocksConnector::reason(SocksConnector::Failure::TimedOut)};
    // The error line and its reason must be the last two notes, in that order, so older errors on
    // the page do not count. The size is checked first because last(2) needs two entries.
    const auto failedWithReason = [&] {
        const QStringList notes = m_caller->linesIn(Grey);
        return notes.size() >= 2 && notes.last(2).first() == QStringLiteral("Error connecting to:") + m_address
               && reasons.contains(notes.last());
    };
    // The count is added to milliseconds, so Bound has to be a duration in milliseconds.
    QTRY_VERIFY_WITH_TIMEOUT(failedWithReason(), int(SocksConnector::Bound.count()) + 5'000);
    qInfo("a host gone is named after %lld ms: %s", started.elapsed(),
          qPrintable(m_caller->linesIn(Grey).last()));
    QCOMPARE(m_caller->status(), QStringLiteral("Disconnected"));
}

void TorLabTest::exitLeavesNoTor()
{
    // Both must have a tor running now, or finding none afterwards would prove nothing.
    QVERIFY(!torsIn(m_host->data).isEmpty());
    QVERIFY(!torsIn(m_caller->data).isEmpty());
    m_host->action("Exit1")->trigger();
    m_caller->action("Exit1")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(torsIn(m_host->data).isEmpty(), 5'000);
    QTRY_VERIFY_WITH_TIMEOUT(torsIn(m_caller->data).isEmpty(), 5'000);
}

void TorLabTest::aKilledProgramLeavesNoTor()
{
    // This test program again, as a child that starts its tor and waits to be killed.
    const QString folder = labDir() + QStringLiteral("/killed");
    QProcess child;
    // Errors of the child go straight to this program's error output; its standard output stays
    // readable here for "ready".
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-tor"), folder});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // The word may arrive in pieces, so the output is added up. A child that has ended also stops
    // the wait, and the next check then fails with what it said.
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("ready") || child.state() != QProcess::Running,
                             BootstrapMs);
    QVERIFY2(said.contains("ready"), said.constData());
    QVERIFY(!torsIn(folder).isEmpty());
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so no destructor or exit handler of the child had a chance to stop
    // its tor.
    QVERIFY(child.waitForFinished());
    // Its control connection closed with it: tor, owned by that connection, ends at once.
    QTRY_VERIFY_WITH_TIMEOUT(torsIn(folder).isEmpty(), 5'000);
}

void TorLabTest::cleanupTestCase()
{
    // The windows go before the nodes their tors talk to. After a skipped start both pointers are
    // null and the list is empty, so nothing happens here.
    m_host.reset();
    m_caller.reset();
    for (QProcess *node : std::as_const(m_lab)) {
        // Each node is asked to end and gets 5 s for it before it is killed.
        node->terminate();
        if (!node->waitForFinished(5'000)) {
            node->kill();
            node->waitForFinished(5'000);
        }
    }
}

// The child of aKilledProgramLeavesNoTor: starts a tor as the program does, says "ready", waits.
static int holdTor(const QString &folder)
{
    TorProcess tor;
    // Both signals are connected before start(), so neither can be missed.
    QObject::connect(&tor, &TorProcess::ready, &tor, [] {
        // Standard output is a pipe here and therefore buffered; without the flush the parent
        // would not see the word while this process waits.
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&tor, &TorProcess::failed, &tor, [](const QString &reason) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        QCoreApplication::exit(1);
    });
    tor.start(folder);
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    // sodium_init() returns 1 when it was already set up, so only a negative result is a failure.
    if (sodium_init() < 0)
        return 1;
    QApplication application(argc, argv);
    // Exit closes the windows; the test goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    // The argument count is checked first, so argv[2] exists. Any other command line goes on to Qt
    // Test with its options untouched.
    if (argc == 3 && qstrcmp(argv[1], "--hold-tor") == 0)
        return holdTor(QString::fromLocal8Bit(argv[2]));
    TorLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_torlab.moc"
