// The port mapper against a real router: miniupnpd in network namespaces that this test makes and
// removes (tests/routerlab/routerlab.sh). The host is this program again, started as "--host" in
// the home namespace with the real chat window; a caller connects from the internet side to the
// router's outside interface. Needs root; elsewhere it skips.
#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "linecipher.h"
#include "routeraccess.h"
#include "windows1252.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextStream>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace {

const QString RouterWan = QStringLiteral("10.200.0.1");
// The host's global IPv6 address in the home namespace, and as the router's rules write it.
const QString HomeIpv6 = QStringLiteral("2a02:7700:77::2");
// All eight groups written out in full without colons: 2a02:7700:77::2 becomes 2a02 7700 0077,
// four groups of zeros, then 0002, 32 digits in all. Change it together with HomeIpv6, or the
// pinhole compares stop matching.
const QString HomeIpv6Hex = QStringLiteral("2a027700007700000000000000000002");

// The host side: the chat window listening with the router asked to forward its port. Reads
// commands on stdin ("say TEXT", "disconnect", "listen", "exit"), writes each new page line as
// "page TEXT" and how long Listen took as "listen-us N" and the first note's delay "note-ms N".
int runHost(int argc, char **argv, quint32 leaseSeconds)
{
    QApplication application(argc, argv);
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    // Taken before the move empties the pointer. Moving a unique_ptr leaves the object where it
    // is, so the reference stays good while the new owner keeps it.
    FakeDialogs &script = *dialogs;
    window.setDialogs(std::move(dialogs));
    RouterAccess access;
    access.leaseSeconds = leaseSeconds;
    window.setRouterAccess(access);
    QTextStream out(stdout);
    const auto say = [&out](const QString &line) {
        out << line << '\n';
        // The stream buffers and stdout is a pipe here. Without the flush the test would wait for
        // a line that still sits in this process.
        out.flush();
    };

    // Listening without a port number makes the system pick a free one. The probe is closed so
    // that the window can listen on that number, and it is used again for each later "listen", so
    // the tests can expect the same dport after a second Listen.
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4);
    const QString port = QString::number(probe.serverPort());
    probe.close();

    auto *page = window.findChild<ConversationPage *>(QStringLiteral("Page"));
    // The number of the first block not yet looked at. It lives outside the lambda, so one signal
    // goes on where the last one stopped, and a block is written once however many changes follow
    // it.
    int shown = 0;
    QElapsedTimer sinceListen;
    bool noteTimed = false;
    QObject::connect(page->document(), &QTextDocument::contentsChanged, &window, [&] {
        const QTextDocument *document = page->document();
        for (; shown < document->blockCount(); ++shown) {
            const QString text = document->findBlockByNumber(shown).text();
            // The loop still counts an empty block as looked at when it is passed over here.
            if (text.isEmpty())
                continue;
            // Only the first line after a Listen is timed. Its "note-ms" goes out before its
            // "page" line, so a test that has waited for the page line can already read the delay.
            // 12,345,678 ns is written as 12.3.
            if (!noteTimed) {
                noteTimed = true;
                say(QStringLiteral("note-ms %1").arg(sinceListen.nsecsElapsed() / 1000000.0, 0, 'f', 1));
            }
            say(QStringLiteral("page ") + text);
        }
    });
    const auto listen = [&] {
        // The answer has to be in place before Listen1Click() runs, since the port question is
        // answered from this script and not by a person.
        script.answer(QStringLiteral("Enter the port number for this session"), port);
        noteTimed = false;
        sinceListen.start();
        window.Listen1Click();
        // Measured right after the click returns, so this is the time the window was held up, not
        // the time until the router answered. The division drops the rest: 1,999 ns gives 1.
        say(QStringLiteral("listen-us %1").arg(sinceListen.nsecsElapsed() / 1000));
        say(QStringLiteral("port ") + port);
    };

    // Commands arrive through the event loop, so waiting for the next one does not block the
    // window or its sockets.
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &window, [&] {
        char buffer[512];
        // A null return means the end of input or a read error, such as when the test closes its
        // end of the pipe. Closing the window then ends the host instead of leaving it running
        // alone.
        if (!std::fgets(buffer, sizeof buffer, stdin)) {
            window.close();
            return;
        }
        const QString command = QString::fromUtf8(buffer).trimmed();
        if (command.startsWith(QLatin1String("say "))) {
            window.findChild<QLineEdit *>(QStringLiteral("Entry"))->setText(command.mid(4));
            window.PanelClick();
        } else if (command == QLatin1String("disconnect")) {
            // "done" says only that the click handler has returned. The tests poll the router's
            // rules after it, as the removal may still be under way.
            window.Disconnect1Click();
            say(QStringLiteral("done"));
        } else if (command == QLatin1String("listen")) {
            listen();
        } else if (command == QLatin1String("exit")) {
            window.close();
        }
    });
    QObject::connect(&window, &Tcfaboform::destroyed, &application, &QApplication::quit);
    window.show();
    // The first Listen needs no command, so a test only starts the host and waits for its "port"
    // and "page" lines.
    listen();
    // Both "exit" and the end of input act through window.close(); closing the last window is what
    // makes exec() return and gives the exit code 0 that the tests check.
    QApplication::setQuitOnLastWindowClosed(true);
    return application.exec();
}

} // namespace

// The host program and what it has written so far, line by line.
struct HostProcess
{
    QProcess process;
    // Trimmed output lines since the start or since the last command(), which clears them.
    QStringList lines;
    QString lineStarting(const QString &start) const
    {
        // Gives the whole first match, prefix included, or an empty string. The tests poll it with
        // isEmpty() to mean "not written yet".
        for (const QString &line : lines) {
            if (line.startsWith(start))
                return line;
        }
        return {};
    }
    // "port 40123" gives 40123, and 0 when there is no such line. As command() clears the lines, a
    // test that needs the number later has to take it before its first command.
    quint16 port() const { return quint16(lineStarting(QStringLiteral("port ")).mid(5).toUInt()); }
    void command(const QByteArray &line)
    {
        // Cleared before the write, so that a wait after the command cannot be met by output from
        // before it.
        lines.clear();
        process.write(line + '\n');
    }
};

class RouterLabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void callerReachesTheHostThroughTheRouter_data();
    void callerReachesTheHostThroughTheRouter();
    void aKilledHostsMappingEndsWithItsLease();
    void aRestartedRouterGetsTheMappingBack();
    void aRouterWithoutAPublicAddressGivesTheUnreachableNote_data();
    void aRouterWithoutAPublicAddressGivesTheUnreachableNote();
    void callersOverIpv6AreLetIn_data();
    void callersOverIpv6AreLetIn();
    void aKilledHostsPinholeEndsWithItsLease();

private:
    // True only when the script ended by itself with exit code 0. After a timeout the output
    // argument is left as it was.
    bool lab(const QStringList &arguments, QString *output = nullptr);
    QStringList mappings();
    QStringList pinholes();
    QString routerLog();
    // Starts the host in the home namespace, with the router asked for a lease of this length.
    void startHost(HostProcess &host, quint32 leaseSeconds);
    QString m_prefix;
    QString m_script;
    // Set only once "up" has succeeded, so that cleanupTestCase() takes down a lab only if this
    // run made it.
    bool m_up = false;
};

bool RouterLabTest::lab(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{m_script} + arguments);
    if (!process.waitForFinished(30000)) {
        // Killed and then waited for, so that the QProcess is not destroyed while its child still
        // runs.
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Filled also when the script failed: initTestCase() puts the script's own words into its skip
    // message.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList RouterLabTest::mappings()
{
    QString output;
    lab({QStringLiteral("mappings"), m_prefix}, &output);
    // Skipping empty parts makes empty output an empty list. Otherwise it would be a list of one
    // empty string, and the compares with QStringList() after a removal would fail.
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList RouterLabTest::pinholes()
{
    // Works as mappings() does, but the lines also carry the inside address, as in "dport 40123
    // 2a02...".
    QString output;
    lab({QStringLiteral("pinholes"), m_prefix}, &output);
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString RouterLabTest::routerLog()
{
    QString output;
    lab({QStringLiteral("log"), m_prefix}, &output);
    return output;
}

void RouterLabTest::initTestCase()
{
    m_prefix = qEnvironmentVariable("CONFABO_ROUTERLAB_PREFIX");
    m_script = qEnvironmentVariable("CONFABO_ROUTERLAB_SCRIPT");
    // A skip in initTestCase() skips every test of the class, so the tests can take both values as
    // set.
    if (m_prefix.isEmpty() || m_script.isEmpty())
        QSKIP("run through tests/routerlab/run.sh, which names and removes the lab");
    if (::geteuid() != 0)
        QSKIP("making network namespaces needs root: the router lab is skipped");
    for (const char *tool : {"ip", "nft", "miniupnpd", "unshare"}) {
        // The second search covers the system directories that the PATH of a root shell may lack.
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed: the router lab is skipped").arg(QLatin1String(tool))));
    }
    QString output;
    QElapsedTimer timer;
    timer.start();
    // A machine that does not allow namespaces gives a skip and not a failure.
    if (!lab({QStringLiteral("up"), m_prefix}, &output))
        QSKIP(qPrintable(QStringLiteral("cannot make network namespaces here, the router lab is skipped: ") + output));
    qInfo("lab up in %lld ms", timer.elapsed());
    m_up = true;
}

void RouterLabTest::cleanupTestCase()
{
    if (m_up)
        QVERIFY(lab({QStringLiteral("down"), m_prefix}));
}

void RouterLabTest::startHost(HostProcess &host, quint32 leaseSeconds)
{
    // Connected before the start, so that no output is missed. The lambda holds a reference to the
    // host, which must therefore stay in place while its process lives.
    QObject::connect(&host.process, &QProcess::readyReadStandardOutput, &host.process, [&host] {
        // Only whole lines are taken. A half-arrived line stays in the process's buffer until the
        // next signal brings its end.
        while (host.process.canReadLine())
            host.lines.append(QString::fromUtf8(host.process.readLine()).trimmed());
    });
    // The host's error output goes straight to the test's own, so that its stdout holds nothing
    // but the lines the tests look for.
    host.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The same executable again: main() sees "--host" and the lease length and runs the window
    // instead of the tests.
    host.process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"),
                                              m_prefix + QStringLiteral("-home"),
                                              QCoreApplication::applicationFilePath(), QStringLiteral("--host"),
                                              QString::number(leaseSeconds)});
}

namespace {
// Connects from the internet namespace: the socket is made while this thread stands in that
// namespace, and keeps it afterwards.
bool connectFrom(const QString &netns, QTcpSocket &socket, const QString &host, quint16 port)
{
    const int target = ::open(qPrintable(QStringLiteral("/run/netns/") + netns), O_RDONLY | O_CLOEXEC);
    // setns() moves only the calling thread, hence thread-self. It has to be opened before the
    // switch, as afterwards the same path would name the target namespace and there would be no
    // way back.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    bool entered = target >= 0 && own >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (entered) {
        // The callers pass a literal address, so no name lookup puts off the making of the socket
        // until after the thread has gone back.
        socket.connectToHost(host, port);
        ::setns(own, CLONE_NEWNET);
    }
    if (target >= 0)
        ::close(target);
    if (own >= 0)
        ::close(own);
    // True says only that the namespace was entered. Whether the connection came about is for the
    // caller to see, by waiting for ConnectedState.
    return entered;
}
} // namespace

void RouterLabTest::callerReachesTheHostThroughTheRouter_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("NAT-PMP") << "public";
    QTest::newRow("UPnP") << "upnp";
}

void RouterLabTest::callerReachesTheHostThroughTheRouter()
{
    QFETCH(QString, mode);
    // Set up anew before each host starts, so that the rules of an earlier row cannot be taken for
    // this one's.
    QVERIFY(lab({QStringLiteral("router"), m_prefix, mode}));
    HostProcess host;
    startHost(host, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page ")).isEmpty(), 10000);
    const quint16 port = host.port();
    // The two times are only logged; no limit is set on them. mid(10) and mid(8) cut off
    // "listen-us " and "note-ms ".
    qInfo("Listen returned after %s us; the note came after %s ms",
          qPrintable(host.lineStarting(QStringLiteral("listen-us ")).mid(10)),
          qPrintable(host.lineStarting(QStringLiteral("note-ms ")).mid(8)));
    const QString note = host.lineStarting(QStringLiteral("page "));
    // Only the start is compared, because a sentence about IPv6 may follow in the same line.
    QVERIFY2(note.startsWith(QStringLiteral("page Your router forwards port %1: callers from the internet reach you at "
                                            "1.2.3.4, port %1.").arg(port)),
             qPrintable(note));
    const QString dport = QStringLiteral("dport %1").arg(port);
    // Compared once, without a retry: the mapping has to be in place by the time the note claims
    // it.
    QCOMPARE(mappings(), QStringList{dport});

    // A caller on the internet side reaches the host through the router's outside interface.
    QTcpSocket caller;
    QByteArray received;
    // A message may arrive in several reads, so the bytes are gathered and the whole is deciphered
    // again at each try below.
    connect(&caller, &QTcpSocket::readyRead, &caller, [&] { received += caller.readAll(); });
    QVERIFY(connectFrom(m_prefix + QStringLiteral("-inet"), caller, RouterWan, port));
    QTRY_COMPARE(caller.state(), QAbstractSocket::ConnectedState);
    // The caller speaks as the chat program does: the text as Windows-1252 bytes, then enciphered.
    caller.write(EncipherText(Windows1252::fromUnicode(QStringLiteral("Caller: hello from outside"))));
    QTRY_VERIFY(!host.lineStarting(QStringLiteral("page Caller: hello from outside")).isEmpty());
    host.command("say hello from home");
    QTRY_COMPARE(Windows1252::toUnicode(DecipherText(received)), QStringLiteral("User: hello from home"));

    // Disconnect removes the mapping (and ends the call); Listen makes it again; exit removes it.
    host.command("disconnect");
    QTRY_VERIFY(!host.lineStarting(QStringLiteral("done")).isEmpty());
    QTRY_COMPARE(mappings(), QStringList());
    QTRY_COMPARE(caller.state(), QAbstractSocket::UnconnectedState);
    host.command("listen");
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page Your router forwards port")).isEmpty(), 10000);
    // The same dport as before, since the host asks for the port it picked at its start.
    QCOMPARE(mappings(), QStringList{dport});
    host.command("exit");
    QTRY_COMPARE_WITH_TIMEOUT(host.process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(host.process.exitCode(), 0);
    // No retry here: once the process is gone nobody else would remove the mapping before its
    // 300-second lease ends, so it has to be removed before the exit.
    QCOMPARE(mappings(), QStringList());
}

void RouterLabTest::aKilledHostsMappingEndsWithItsLease()
{
    QVERIFY(lab({QStringLiteral("router"), m_prefix, QStringLiteral("public")}));
    HostProcess host;
    startHost(host, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page Your router forwards port")).isEmpty(), 10000);
    QCOMPARE(mappings(), QStringList{QStringLiteral("dport %1").arg(host.port())});
    // "ip netns exec" replaces itself with the host program, so the kill hits the host, which gets
    // no chance to remove its mapping.
    host.process.kill();
    QTRY_COMPARE(host.process.state(), QProcess::NotRunning);
    // Nobody removed it: the router drops it when its two-second lease runs out.
    QTRY_COMPARE_WITH_TIMEOUT(mappings(), QStringList(), 10000);
}

void RouterLabTest::aRestartedRouterGetsTheMappingBack()
{
    // The router restarts and forgets every mapping (the lab flushes its rules and leases); the
    // next renewal, a second later, makes it again.
    QVERIFY(lab({QStringLiteral("router"), m_prefix, QStringLiteral("public")}));
    HostProcess host;
    startHost(host, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page Your router forwards port")).isEmpty(), 10000);
    const QString dport = QStringLiteral("dport %1").arg(host.port());
    const QString pinhole = QStringLiteral("dport %1 %2").arg(host.port()).arg(HomeIpv6Hex);
    QCOMPARE(mappings(), QStringList{dport});
    QCOMPARE(pinholes(), QStringList{pinhole});
    // Setting the router up a second time, in the same mode and with the host still running, is
    // what stands for the restart.
    QVERIFY(lab({QStringLiteral("router"), m_prefix, QStringLiteral("public")}));
    QCOMPARE(pinholes(), QStringList());
    // The pinhole too: the router no longer knows its number, so it is opened anew.
    QTRY_COMPARE_WITH_TIMEOUT(mappings(), QStringList{dport}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(pinholes(), QStringList{pinhole}, 10000);
    host.command("exit");
    QTRY_COMPARE_WITH_TIMEOUT(host.process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(mappings(), QStringList());
    QCOMPARE(pinholes(), QStringList());
}

void RouterLabTest::aRouterWithoutAPublicAddressGivesTheUnreachableNote_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("private outside address") << "private";
    QTest::newRow("shared outside address") << "shared";
}

void RouterLabTest::aRouterWithoutAPublicAddressGivesTheUnreachableNote()
{
    QFETCH(QString, mode);
    QVERIFY(lab({QStringLiteral("router"), m_prefix, mode}));
    HostProcess host;
    startHost(host, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page ")).isEmpty(), 10000);
    const QString note = host.lineStarting(QStringLiteral("page "));
    QVERIFY2(note.startsWith(QLatin1String("page Callers from the internet cannot reach this computer")), qPrintable(note));
    // The note alone would not show this: no forwarding may be left on a router whose outside
    // address callers cannot reach.
    QCOMPARE(mappings(), QStringList());
    host.command("exit");
    QTRY_COMPARE_WITH_TIMEOUT(host.process.state(), QProcess::NotRunning, 10000);
}

void RouterLabTest::callersOverIpv6AreLetIn_data()
{
    // A router that speaks NAT-PMP speaks PCP too and opens its firewall by PCP; one that speaks
    // only UPnP, by its IPv6 firewall service.
    QTest::addColumn<QString>("mode");
    // Text from the router's log that shows which protocol opened the pinhole, as the note reads
    // the same for both.
    QTest::addColumn<QString>("how");
    QTest::newRow("by PCP") << "public" << "PCP MAP: added mapping TCP";
    QTest::newRow("by UPnP") << "upnp" << "AddPinhole: (inbound)";
    QTest::newRow("by PCP, behind a shared outside address") << "shared" << "PCP MAP: added mapping TCP";
}

void RouterLabTest::callersOverIpv6AreLetIn()
{
    QFETCH(QString, mode);
    QFETCH(QString, how);
    QVERIFY(lab({QStringLiteral("router"), m_prefix, mode}));
    HostProcess host;
    startHost(host, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page ")).isEmpty(), 10000);
    const quint16 port = host.port();
    qInfo("the note came after %s ms", qPrintable(host.lineStarting(QStringLiteral("note-ms ")).mid(8)));
    const QString note = host.lineStarting(QStringLiteral("page "));
    // The space at the front of the expected text matters: the IPv6 sentence comes after another
    // one in the same line, whatever that one says about IPv4.
    QVERIFY2(note.endsWith(QStringLiteral(" Your router lets callers in over IPv6: they reach you at %1, port %2.")
                               .arg(HomeIpv6).arg(port)),
             qPrintable(note));
    const QString pinhole = QStringLiteral("dport %1 %2").arg(port).arg(HomeIpv6Hex);
    QCOMPARE(pinholes(), QStringList{pinhole});
    QVERIFY(routerLog().contains(how));

    // A caller on the internet side reaches the host over IPv6, through the router's firewall.
    QTcpSocket caller;
    QByteArray received;
    connect(&caller, &QTcpSocket::readyRead, &caller, [&] { received += caller.readAll(); });
    // The caller dials the host's own address, not the router's, since this path needs a hole in
    // the firewall and no forwarding.
    QVERIFY(connectFrom(m_prefix + QStringLiteral("-inet"), caller, HomeIpv6, port));
    QTRY_COMPARE(caller.state(), QAbstractSocket::ConnectedState);
    caller.write(EncipherText(Windows1252::fromUnicode(QStringLiteral("Caller: hello over IPv6"))));
    QTRY_VERIFY(!host.lineStarting(QStringLiteral("page Caller: hello over IPv6")).isEmpty());
    host.command("say hello back");
    QTRY_COMPARE(Windows1252::toUnicode(DecipherText(received)), QStringLiteral("User: hello back"));

    // Disconnect closes the pinhole: a new caller is stopped at the router.
    host.command("disconnect");
    QTRY_VERIFY(!host.lineStarting(QStringLiteral("done")).isEmpty());
    QTRY_COMPARE(pinholes(), QStringList());
    QTRY_COMPARE(caller.state(), QAbstractSocket::UnconnectedState);
    host.command("listen");
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page ")).isEmpty(), 10000);
    // Polled, because the wait above is met by the first page line of any kind.
    QTRY_COMPARE(pinholes(), QStringList{pinhole});
    host.command("exit");
    QTRY_COMPARE_WITH_TIMEOUT(host.process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(host.process.exitCode(), 0);
    QCOMPARE(pinholes(), QStringList());
}

void RouterLabTest::aKilledHostsPinholeEndsWithItsLease()
{
    QVERIFY(lab({QStringLiteral("router"), m_prefix, QStringLiteral("public")}));
    HostProcess host;
    startHost(host, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!host.lineStarting(QStringLiteral("page ")).isEmpty(), 10000);
    const QString pinhole = QStringLiteral("dport %1 %2").arg(host.port()).arg(HomeIpv6Hex);
    QCOMPARE(pinholes(), QStringList{pinhole});
    // Renewed while the host lives (by PCP: the same request again): still there after the router
    // extended it twice.
    QTRY_VERIFY_WITH_TIMEOUT(routerLog().count(QStringLiteral("PCP MAP: added mapping TCP")) >= 3, 10000);
    // Three log entries are the first request and two renewals. The single line shows that the
    // renewals extended one pinhole and did not add more.
    QCOMPARE(pinholes(), QStringList{pinhole});
    host.process.kill();
    QTRY_COMPARE(host.process.state(), QProcess::NotRunning);
    // Nobody closed it: the router drops it when its two-second lease runs out.
    QTRY_COMPARE_WITH_TIMEOUT(pinholes(), QStringList(), 15000);
}

int main(int argc, char **argv)
{
    // Decided before any application object is made, because runHost() makes its own and a process
    // may hold only one.
    if (argc >= 3 && qstrcmp(argv[1], "--host") == 0)
        return runHost(argc, argv, quint32(QByteArray(argv[2]).toUInt()));
    QApplication application(argc, argv);
    RouterLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_routerlab.moc"
