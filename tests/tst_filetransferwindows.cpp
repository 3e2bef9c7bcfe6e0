// Files between two real chat windows over 127.0.0.1: offered from File > Send file... or a drop,
// saved or declined from the offer panel (also from the keyboard), cancelled by either side, cut
// off by a drop of the connection, refused in a classic conversation; chat lines keep crossing.
#include "cfabounit.h"
#include "chatsession.h"
#include "conversationpage.h"
#include "chatwindowfixture.h"
#include "filetransferlink.h"
#include "filetransferpanel.h"
#include "sessionwords.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "transferframe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>

#include <sodium.h>

#include <memory>

#include <sys/mount.h>

namespace {

using Direction = FileEvent::Direction;

// The window's words when files need a private conversation.
QString filesNeedPrivate()
{
    // Built through SessionWords rather than spelled out, so the comparisons that use it follow a
    // change of wording there.
    return SessionWords::fileRefusal({FileRefusal::Why::NeedsPrivate, {}});
}

// Random content makes a lost, repeated or misplaced piece show when the saved copy is compared,
// which the zeros of a sparse file would hide. Needs sodium_init(), which initTestCase() calls
// before the tests run.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

// Replaces what the path held. A short write counts as failure too, since the result is compared
// with the full size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike. The
// callers compare with non-empty content, so a missing file still fails them.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of `size` bytes that takes no room: long enough to be cancelled or cut off midway.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    // Opening for writing cuts the file to nothing, and resize() then sets the length without
    // writing data. The bytes read back as zeros.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// One chat program: its window and the scripted answers to its prompts.
struct Side : ChatWindowSide
{
    // True gives a window for private conversations, false one for classic conversations, where
    // file transfers are refused.
    explicit Side(bool makePrivate) : ChatWindowSide(makePrivate) {}

    // Found by object name, so renaming the widget in the window makes this null and breaks the
    // tests that use it. The same holds for the action, the buttons and the "FileText" label
    // looked up below.
    FileTransferPanel *panel() const { return window->findChild<FileTransferPanel *>(QStringLiteral("FileTransfers")); }
    QAction *sendFileAction() const { return window->findChild<QAction *>(QStringLiteral("SendFile1")); }

    // Files may go: the private conversation is set up.
    bool ready() const { return !window->session()->fileRefusal().refused(); }
    // The scripted answer must be stored before the trigger, because trigger() runs the command,
    // prompt included, before it returns. When files are refused the prompt does not come up and
    // the answer goes unused.
    void sendFile(const QString &path)
    {
        dialogs->openAnswer = path;
        sendFileAction()->trigger();
    }
    // An id is unique only within a direction: when files cross, the host has an outgoing transfer
    // 1 and an incoming transfer 1 at the same time. Look a row up by both.
    QWidget *row(Direction direction, quint32 id) const { return panel()->row(direction, id); }
    // Null while the row or that button does not exist, which lets a test poll with QTRY_VERIFY
    // until an offer arrives or a state changes. Wait for it this way before calling click() on
    // the result.
    QPushButton *button(Direction direction, quint32 id, const char *name) const
    {
        QWidget *found = row(direction, id);
        return found ? found->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    }
    // Collects the page's non-empty lines of one colour, oldest first. In these tests Grey holds
    // the window's notes and Blue the lines said by the other side. The whole page is read, so
    // counts include lines from earlier steps of the same test.
    QStringList linesIn(const QColor &colour) const
    {
        QStringList found;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            if (colourOf(block) == colour && !block.text().isEmpty())
                found << block.text();
        }
        return found;
    }
    // Matches a whole line, not a part of one: a note with one more word or another full stop does
    // not count.
    bool noted(const QString &text) const { return linesIn(Grey).contains(text); }
};

// Two private windows in one conversation.
struct Pair
{
    Side host{true};
    Side guest{true};

    // The host listens before the guest joins, or there would be nothing to connect to. True once
    // both sides may send files; one side alone is not enough, as tests send from either side
    // straight after this. Waiting runs the event loop that both windows share, and gives up after
    // 20 seconds.
    bool start()
    {
        const quint16 port = freePort();
        host.listen(QStringLiteral("Ann"), port);
        guest.join(QStringLiteral("Bob"), port);
        return QTest::qWaitFor([this] { return host.ready() && guest.ready(); }, 20'000);
    }
};

// A private host in test code that sends file transfer frames as a test scripts them: some when the
// conversation opens, others when the window accepts.
struct ScriptedSender
{
    QTcpServer server;
    // Null until a window connects. The server owns it, as it does the sockets it hands out, so it
    // is not deleted here.
    QTcpSocket *socket = nullptr;
    std::unique_ptr<PrivateChannel> channel;
    // Encoded frames, sent as they stand, so a test can script ones that an honest sender would
    // not produce.
    QList<QByteArray> onOpen;
    QList<QByteArray> onAccept;
    QList<QByteArray> received;

    // Listens on a port picked by the system and returns it at once; the connection is handled
    // later, when the event loop runs. The scripts are read at the time of their events, so they
    // must be filled in before the loop gets that far.
    quint16 host()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            channel = std::make_unique<PrivateChannel>(PrivateChannel::Role::Host, 0, PrivateIdentity::generate());
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { read(); });
            // The host speaks first. The channel does no input or output of its own here: what it
            // wants sent is collected with takeOutgoing() and has to be written to the socket by
            // this code.
            socket->write(channel->takeOutgoing());
        });
        return server.serverPort();
    }
    // Feeds the channel whatever has arrived, which may complete no event or several, then reacts
    // to the events in order. Ready releases the opening script and an Accept frame the second
    // one.
    void read()
    {
        channel->receive(socket->readAll(), 0);
        for (const PrivateChannel::Event &event : channel->takeEvents()) {
            if (event.kind == PrivateChannel::Event::Kind::Ready)
                send(onOpen);
            if (event.kind != PrivateChannel::Event::Kind::Transfer)
                continue;
            received << event.bytes;
            // The first byte of a frame is its type. The id in the Accept is not looked at; the
            // scripted frames use transfer 1, the first offer.
            if (event.bytes.front() == char(TransferFrame::Type::Accept))
                send(onAccept);
        }
        // One write after the loop carries both the channel's own replies and the frames queued by
        // send(). Without it they would stay in the channel and the window would wait in vain.
        socket->write(channel->takeOutgoing());
    }
    // Hands the frames to the channel in order but does not touch the socket. The caller, read(),
    // writes the result out.
    void send(const QList<QByteArray> &frames)
    {
        for (const QByteArray &frame : frames)
            channel->sendTransfer(frame);
    }
};

// The unkeyed libsodium hash (BLAKE2b) at the length a frame carries. The scripted Done frame uses
// it to state the hash of the true content.
std::array<unsigned char, TransferFrame::HashBytes> hashOf(const QByteArray &bytes)
{
    std::array<unsigned char, TransferFrame::HashBytes> hash {};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                       size_t(bytes.size()), nullptr, 0);
    return hash;
}

// Hidden files are included so that a partial file under a dotted name would be seen as well.
// Subfolders are left out, and a folder that does not exist gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first, and runs a test once
// per row of the function with its name plus "_data". Each test builds its own windows, so the
// data folder is the one thing they share.
class FileTransferWindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filesCrossBothWaysWhileLinesCross();
    void aDeclinedOfferLeavesNothing();
    void eitherSideCancels_data();
    void eitherSideCancels();
    void aDropMidwayLeavesNoPartialFile_data();
    void aDropMidwayLeavesNoPartialFile();
    void aClassicConversationSaysFilesNeedAPrivateOne();
    void aDroppedFileIsOffered();
    void theOfferIsAnsweredFromTheKeyboard();
    void anExistingFileIsReplacedOnlyWhenAgreed();
    void aNameFromThePeerIsNeverMarkup();
    void aFullDiskIsNamedBeforeAnythingIsWritten();
    void aPeerThatBreaksTheRulesIsEnded_data();
    void aPeerThatBreaksTheRulesIsEnded();

private:
    // Lives as long as the test object, so it is still there for the last window made, and its
    // content is deleted at the end. Both windows of a pair run in this process and so use the
    // same folder.
    QTemporaryDir m_dataHome;
};

void FileTransferWindowsTest::initTestCase()
{
    // sodium_init() gives 0 the first time, 1 when the library was already set up and -1 on
    // failure, so 0 and 1 both pass.
    QVERIFY(sodium_init() >= 0);
    // The identities the windows make live here, never in the user's own data folder.
    QVERIFY(m_dataHome.isValid());
    // Has to happen before the first window is made. encodeName() gives the path in the bytes the
    // file system uses.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
}

void FileTransferWindowsTest::filesCrossBothWaysWhileLinesCross()
{
    // Declared before the pair, so it is destroyed after it: both windows are gone before the
    // folder and its files are removed. The other tests keep the same order.
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    // Several chunks and more than one turn of the sender each way.
    const QByteArray fromHost = randomBytes(300'001);
    // One byte more than 16 KiB, so the content does not end on a round boundary.
    const QByteArray fromGuest = randomBytes(16'385);
    QVERIFY(writeFile(folder.filePath(QStringLiteral("a.bin")), fromHost));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("b.bin")), fromGuest));
    QDir(folder.path()).mkdir(QStringLiteral("host"));
    QDir(folder.path()).mkdir(QStringLiteral("guest"));
    pair.host.panel()->setDownloadFolder(folder.filePath(QStringLiteral("host")));
    pair.guest.panel()->setDownloadFolder(folder.filePath(QStringLiteral("guest")));
    const QString savedByGuest = folder.filePath(QStringLiteral("guest/a.bin"));
    const QString savedByHost = folder.filePath(QStringLiteral("host/b.bin"));
    // The answers must be in place before Save is clicked, because the click asks for the path
    // before it returns.
    pair.guest.dialogs->receivedSaveAnswers = {savedByGuest};
    pair.host.dialogs->receivedSaveAnswers = {savedByHost};

    pair.host.sendFile(folder.filePath(QStringLiteral("a.bin")));
    pair.guest.sendFile(folder.filePath(QStringLiteral("b.bin")));
    // No wait is needed, as the prompt came up inside sendFile(). The comparison also proves it
    // came up once.
    QCOMPARE(pair.host.dialogs->openRequests, QStringList{FileTransferPanel::SendCaption});
    // Both offers wait on the other side with their notes; nothing is written before Save.
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));
    QTRY_VERIFY(pair.host.button(Direction::Incoming, 1, "SaveFile"));
    // Sizes are shown in decimal units to three figures: 300001 bytes become 300 kB, and 16385
    // bytes, or 16.385 kB, become 16.4 kB.
    QVERIFY(pair.guest.noted(QStringLiteral("The peer offers a.bin (300 kB).")));
    QVERIFY(pair.host.noted(QStringLiteral("The peer offers b.bin (16.4 kB).")));
    QVERIFY(pair.host.noted(QStringLiteral("You offer a.bin (300 kB); waiting for the peer to accept it.")));
    QVERIFY(pair.host.row(Direction::Outgoing, 1));
    QVERIFY(entries(folder.filePath(QStringLiteral("guest"))).isEmpty());

    // Both offers are accepted before the event loop runs again, so the two transfers overlap
    // instead of following one another.
    pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
    pair.host.button(Direction::Incoming, 1, "SaveFile")->click();
    // The save dialog proposes the offered name in the download folder.
    QCOMPARE(pair.guest.dialogs->receivedSaveRequests.size(), 1);
    QCOMPARE(pair.guest.dialogs->receivedSaveRequests[0].folder, folder.filePath(QStringLiteral("guest")));
    QCOMPARE(pair.guest.dialogs->receivedSaveRequests[0].proposedName, QStringLiteral("a.bin"));
    // Lines cross both ways while the files do.
    for (int i = 0; i < 5; ++i) {
        pair.host.say(QStringLiteral("host %1").arg(i));
        pair.guest.say(QStringLiteral("guest %1").arg(i));
        // A turn of the event loop after each pair of lines lets lines and file data mix on the
        // connection. Without it the ten lines would be said in one go.
        QCoreApplication::processEvents();
    }
    // The receiver's notes are awaited first; the sender's "the peer saved it" rests on word
    // coming back from the receiver. These waits get 30 seconds in place of the usual five.
    QTRY_VERIFY_WITH_TIMEOUT(pair.guest.noted(QStringLiteral("a.bin saved as ") + savedByGuest), 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(pair.host.noted(QStringLiteral("b.bin saved as ") + savedByHost), 30'000);
    QTRY_VERIFY(pair.host.noted(QStringLiteral("a.bin sent: the peer saved it.")));
    QTRY_VERIFY(pair.guest.noted(QStringLiteral("b.bin sent: the peer saved it.")));
    QCOMPARE(readFile(savedByGuest), fromHost);
    QCOMPARE(readFile(savedByHost), fromGuest);
    // Five lines from the other side, and the last is number 4 because the loop counts from 0.
    // Together they show that no line was lost and that the final one came last.
    QTRY_COMPARE(pair.guest.linesIn(Blue).size(), 5);
    QTRY_COMPARE(pair.host.linesIn(Blue).size(), 5);
    QCOMPARE(pair.guest.linesIn(Blue).last(), QStringLiteral("Ann: host 4"));
    QCOMPARE(pair.host.linesIn(Blue).last(), QStringLiteral("Bob: guest 4"));
    // Every row is gone, and only the files are in the folders.
    QTRY_VERIFY(pair.host.panel()->isHidden());
    QTRY_VERIFY(pair.guest.panel()->isHidden());
    QCOMPARE(entries(folder.filePath(QStringLiteral("guest"))), QStringList{QStringLiteral("a.bin")});
    QCOMPARE(entries(folder.filePath(QStringLiteral("host"))), QStringList{QStringLiteral("b.bin")});
}

// The side that clicks Decline must show the result at once, hence QVERIFY for the guest. The host
// learns of it over the connection, hence QTRY_VERIFY there.
void FileTransferWindowsTest::aDeclinedOfferLeavesNothing()
{
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    QVERIFY(writeFile(folder.filePath(QStringLiteral("x.txt")), "hello"));
    QDir(folder.path()).mkdir(QStringLiteral("in"));
    pair.guest.panel()->setDownloadFolder(folder.filePath(QStringLiteral("in")));
    pair.host.sendFile(folder.filePath(QStringLiteral("x.txt")));
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 1, "DeclineFile"));
    pair.guest.button(Direction::Incoming, 1, "DeclineFile")->click();
    QVERIFY(pair.guest.noted(QStringLiteral("You declined x.txt.")));
    QTRY_VERIFY(pair.host.noted(QStringLiteral("The peer declined x.txt.")));
    QTRY_VERIFY(pair.host.panel()->isHidden());
    QVERIFY(pair.guest.panel()->isHidden());
    // Declining must not bring up the save prompt.
    QVERIFY(pair.guest.dialogs->receivedSaveRequests.isEmpty());
    QVERIFY(entries(folder.filePath(QStringLiteral("in"))).isEmpty());
    // The conversation goes on.
    pair.guest.say(QStringLiteral("no thanks"));
    QTRY_COMPARE(pair.host.linesIn(Blue), QStringList{QStringLiteral("Bob: no thanks")});
}

// The two flags pick who cancels and when. With both false the host withdraws an offer not yet
// answered; in the other rows the guest has clicked Save first.
void FileTransferWindowsTest::eitherSideCancels_data()
{
    QTest::addColumn<bool>("byReceiver");
    QTest::addColumn<bool>("midway");
    QTest::newRow("the sender, while offered") << false << false;
    QTest::newRow("the receiver, at the start") << true << false;
    QTest::newRow("the sender, midway") << false << true;
    QTest::newRow("the receiver, midway") << true << true;
}

void FileTransferWindowsTest::eitherSideCancels()
{
    QFETCH(bool, byReceiver);
    QFETCH(bool, midway);
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    const QString source = folder.filePath(QStringLiteral("big.bin"));
    // 536870912 bytes. Since Save is refused where there is too little free space, the temporary
    // folder needs that much room for this test to get past Save.
    QVERIFY(makeSparseFile(source, 512LL * 1024 * 1024));
    QDir(folder.path()).mkdir(QStringLiteral("in"));
    const QString target = folder.filePath(QStringLiteral("in/big.bin"));
    pair.guest.dialogs->receivedSaveAnswers = {target};
    pair.host.sendFile(source);
    QTRY_VERIFY_WITH_TIMEOUT(pair.guest.button(Direction::Incoming, 1, "SaveFile"), 30'000);

    if (!byReceiver && !midway) {
        pair.host.button(Direction::Outgoing, 1, "CancelFile")->click();
    } else {
        pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
        // The row offers Cancel as soon as the click on Save returns. In the row "the receiver, at
        // the start" the cancel follows with no turn of the event loop in between, so the host has
        // not yet handled the acceptance.
        QVERIFY(pair.guest.button(Direction::Incoming, 1, "CancelFile"));
        if (midway) {
            // A rate ending in "/s)" in the row's text is taken as the sign that data is flowing.
            // The condition is evaluated again and again, so the row is checked for null before
            // its label is used.
            QTRY_VERIFY(pair.guest.row(Direction::Incoming, 1)
                        && pair.guest.row(Direction::Incoming, 1)->findChild<QLabel *>(QStringLiteral("FileText"))
                               ->text().contains(QStringLiteral("/s)")));
            QTRY_VERIFY(pair.host.button(Direction::Outgoing, 1, "CancelFile"));
        }
        (byReceiver ? pair.guest.button(Direction::Incoming, 1, "CancelFile")
                    : pair.host.button(Direction::Outgoing, 1, "CancelFile"))
            ->click();
    }
    const bool offered = !byReceiver && !midway;
    // The two notes mirror each other. When the receiver cancels, the guest reads "cancelled by
    // you" and the host "cancelled by the peer"; when the sender cancels, the other way round.
    const QString receiverNote = QStringLiteral("big.bin was not received: cancelled by %1.")
                                     .arg(byReceiver ? QStringLiteral("you") : QStringLiteral("the peer"));
    const QString senderNote = QStringLiteral("big.bin was not sent: cancelled by %1.")
                                   .arg(byReceiver ? QStringLiteral("the peer") : QStringLiteral("you"));
    QTRY_VERIFY(pair.guest.noted(receiverNote));
    QTRY_VERIFY(pair.host.noted(senderNote));
    QTRY_VERIFY(pair.guest.panel()->isHidden());
    QTRY_VERIFY(pair.host.panel()->isHidden());
    // No partial file under any name, and the conversation goes on.
    QVERIFY(entries(folder.filePath(QStringLiteral("in"))).isEmpty());
    // A withdrawn offer was not accepted, so no save prompt came up. In the other three rows Save
    // was clicked once.
    QCOMPARE(pair.guest.dialogs->receivedSaveRequests.size(), offered ? 0 : 1);
    pair.host.say(QStringLiteral("still here"));
    QTRY_COMPARE(pair.guest.linesIn(Blue), QStringList{QStringLiteral("Ann: still here")});
}

void FileTransferWindowsTest::aDropMidwayLeavesNoPartialFile_data()
{
    QTest::addColumn<bool>("senderLeaves");
    QTest::newRow("the sender leaves") << true;
    QTest::newRow("the receiver leaves") << false;
}

// Unlike a cancel, a lost connection is reported with the same reason on both sides whichever one
// left; only "received" and "sent" differ.
void FileTransferWindowsTest::aDropMidwayLeavesNoPartialFile()
{
    QFETCH(bool, senderLeaves);
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    // The guest sends, so that either side may leave.
    const QString source = folder.filePath(QStringLiteral("big.bin"));
    QVERIFY(makeSparseFile(source, 512LL * 1024 * 1024));
    QDir(folder.path()).mkdir(QStringLiteral("in"));
    pair.host.dialogs->receivedSaveAnswers = {folder.filePath(QStringLiteral("in/big.bin"))};
    pair.guest.sendFile(source);
    QTRY_VERIFY_WITH_TIMEOUT(pair.host.button(Direction::Incoming, 1, "SaveFile"), 30'000);
    pair.host.button(Direction::Incoming, 1, "SaveFile")->click();
    QTRY_VERIFY(pair.host.row(Direction::Incoming, 1)
                && pair.host.row(Direction::Incoming, 1)->findChild<QLabel *>(QStringLiteral("FileText"))
                       ->text().contains(QStringLiteral("/s)")));
    // The file is being written now, with no name in the folder that a crash could leave.
    QVERIFY(entries(folder.filePath(QStringLiteral("in"))).isEmpty());
    (senderLeaves ? pair.guest : pair.host).window->Disconnect1Click();
    // Both notes are awaited, since the side that did not disconnect hears of it through the event
    // loop.
    QTRY_VERIFY(pair.host.noted(QStringLiteral("big.bin was not received: the connection ended.")));
    QTRY_VERIFY(pair.guest.noted(QStringLiteral("big.bin was not sent: the connection ended.")));
    QTRY_VERIFY(pair.host.panel()->isHidden());
    QTRY_VERIFY(pair.guest.panel()->isHidden());
    QVERIFY(entries(folder.filePath(QStringLiteral("in"))).isEmpty());
    // Nothing is left to send or receive.
    QCOMPARE(pair.guest.window->session()->fileRefusal().refused(), true);
}

void FileTransferWindowsTest::aClassicConversationSaysFilesNeedAPrivateOne()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("x.txt"));
    QVERIFY(writeFile(path, "x"));
    Side host(false);
    Side guest(false);
    // Not even connected: the command says what it needs.
    guest.sendFile(path);
    // Asked straight after sendFile(): the refusal comes up while the command runs, with or
    // without a connection.
    QCOMPARE(guest.dialogs->messages, QStringList{filesNeedPrivate()});
    const quint16 port = freePort();
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    // The status text is used because ready() cannot serve here: in a classic conversation files
    // stay refused, so it would not become true.
    QTRY_VERIFY(host.window->statusText().startsWith(QStringLiteral("Connected from")));
    guest.sendFile(path);
    // The list still holds the message from before the connection, so the second refusal makes
    // two.
    QCOMPARE(guest.dialogs->messages.size(), 2);
    QCOMPARE(guest.dialogs->messages.last(), filesNeedPrivate());
    // No file was asked for, and nothing reached the wire: the classic conversation goes on.
    QVERIFY(guest.dialogs->openRequests.isEmpty());
    guest.say(QStringLiteral("hello"));
    QTRY_COMPARE(host.linesIn(Blue), QStringList{QStringLiteral("Bob: hello")});
    QVERIFY(host.panel()->isHidden());
}

void FileTransferWindowsTest::aDroppedFileIsOffered()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dropped.txt"));
    QVERIFY(writeFile(path, "dropped"));
    // Plays a drag by sending the enter and then the drop straight to the widget, and reports
    // whether both were accepted. sendEvent() returns after the event is handled, so the mime data
    // may live on the stack.
    auto drop = [&path](QWidget *target) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return accepted && dropped.isAccepted();
    };
    // Classic: the page says why not, and the entry does not take the path as text.
    {
        Side classic(false);
        // The drop is accepted although no file may go, and the reason appears as a grey line on
        // the page. The menu command gives the same words in a message instead. The block ends
        // this window before the private pair starts.
        QVERIFY(drop(classic.entry()));
        QCOMPARE(classic.linesIn(Grey), QStringList{filesNeedPrivate()});
        QVERIFY(classic.entry()->text().isEmpty());
    }
    Pair pair;
    QVERIFY(pair.start());
    QVERIFY(drop(pair.host.window.get()));
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));
    QVERIFY(pair.guest.noted(QStringLiteral("The peer offers dropped.txt (7 bytes).")));
    // The same file dropped again, this time on the entry field, makes a second offer with id 2
    // while the first still waits.
    QVERIFY(drop(pair.host.entry()));
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 2, "SaveFile"));
    QVERIFY(pair.host.entry()->text().isEmpty());
}

void FileTransferWindowsTest::theOfferIsAnsweredFromTheKeyboard()
{
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    QVERIFY(writeFile(folder.filePath(QStringLiteral("one.txt")), "one"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("two.txt")), "two"));
    QDir(folder.path()).mkdir(QStringLiteral("in"));
    const QString target = folder.filePath(QStringLiteral("in/one.txt"));
    pair.guest.dialogs->receivedSaveAnswers = {target};
    pair.host.sendFile(folder.filePath(QStringLiteral("one.txt")));
    pair.host.sendFile(folder.filePath(QStringLiteral("two.txt")));
    // Waiting for the second offer is enough: both travel over one connection in the order sent,
    // so the first is already there.
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 2, "SaveFile"));

    pair.guest.window->activateWindow();
    // Keyboard focus belongs to the active window, so the steps below depend on this. On a display
    // that does not activate windows the test stops here.
    QVERIFY(QTest::qWaitForWindowActive(pair.guest.window.get()));
    pair.guest.entry()->setFocus();
    QTRY_VERIFY(pair.guest.entry()->hasFocus());
    // The offer does not take the keyboard from the person typing...
    QTest::keyClicks(pair.guest.entry(), QStringLiteral("typing"));
    QCOMPARE(pair.guest.entry()->text(), QStringLiteral("typing"));
    // ...and Tab reaches its buttons: Save... of the first offer, then its Decline, and so on.
    auto tabTo = [&pair](QPushButton *button) {
        // Twelve Tabs at most, so a button that cannot be reached gives false instead of going
        // round for ever. The key goes to whichever widget has the focus at that moment, as it
        // moves with each press.
        for (int i = 0; i < 12 && QApplication::focusWidget() != button; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == button;
    };
    QVERIFY(tabTo(pair.guest.button(Direction::Incoming, 1, "SaveFile")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(pair.guest.dialogs->receivedSaveRequests.size(), 1);
    QTRY_VERIFY(pair.guest.noted(QStringLiteral("one.txt saved as ") + target));
    QCOMPARE(readFile(target), QByteArray("one"));

    // Tabbing goes on from wherever the focus landed once the first row was gone.
    QVERIFY(tabTo(pair.guest.button(Direction::Incoming, 2, "DeclineFile")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(pair.guest.noted(QStringLiteral("You declined two.txt.")));
    QTRY_VERIFY(pair.host.noted(QStringLiteral("The peer declined two.txt.")));
    QVERIFY(pair.guest.panel()->isHidden());
    // The keyboard is back where the person types.
    QTRY_COMPARE(QApplication::focusWidget(), pair.guest.entry());
    // The half-typed line has survived the Tab and Space presses and the removal of both rows.
    QCOMPARE(pair.guest.entry()->text(), QStringLiteral("typing"));
}

// Three tries at the same offer: replacing refused, a folder that does not exist, replacing
// agreed. The Save button must still be there after the first two, or the next try could not be
// made.
void FileTransferWindowsTest::anExistingFileIsReplacedOnlyWhenAgreed()
{
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    QVERIFY(writeFile(folder.filePath(QStringLiteral("new.txt")), "new"));
    QDir(folder.path()).mkdir(QStringLiteral("in"));
    const QString target = folder.filePath(QStringLiteral("in/new.txt"));
    QVERIFY(writeFile(target, "old"));
    pair.host.sendFile(folder.filePath(QStringLiteral("new.txt")));
    QTRY_VERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));

    // No: nothing changes and the offer still waits.
    pair.guest.dialogs->receivedSaveAnswers = {target};
    pair.guest.dialogs->confirmAnswers = {false};
    pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
    // The question was put once and names the full path of the file at risk.
    QCOMPARE(pair.guest.dialogs->confirmations, QStringList{FileTransferPanel::replaceQuestion(target)});
    QVERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));
    QCOMPARE(readFile(target), QByteArray("old"));

    // A folder that cannot take it: the reason, and the offer still waits.
    pair.guest.dialogs->receivedSaveAnswers = {folder.filePath(QStringLiteral("missing/new.txt"))};
    pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
    // Counts from the start of the test, so it also shows that answering No brought up no message.
    QCOMPARE(pair.guest.dialogs->messages.size(), 1);
    QVERIFY(pair.guest.dialogs->messages[0].startsWith(QStringLiteral("The file cannot be saved there: ")));
    QVERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));

    // Yes: replaced once the file is whole.
    pair.guest.dialogs->receivedSaveAnswers = {target};
    pair.guest.dialogs->confirmAnswers = {true};
    pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
    QTRY_VERIFY(pair.guest.noted(QStringLiteral("new.txt saved as ") + target));
    QCOMPARE(readFile(target), QByteArray("new"));
    // Neither a copy of the old file nor a temporary one is left beside the new file.
    QCOMPARE(entries(folder.filePath(QStringLiteral("in"))), QStringList{QStringLiteral("new.txt")});
}

void FileTransferWindowsTest::aNameFromThePeerIsNeverMarkup()
{
    QTemporaryDir folder;
    Pair pair;
    QVERIFY(pair.start());
    // A legal file name on Linux, where only "/" and the zero byte are barred.
    const QString name = QStringLiteral("<b>bold<i>&amp;.txt");
    QVERIFY(writeFile(folder.filePath(name), "x"));
    pair.host.sendFile(folder.filePath(name));
    QTRY_VERIFY(pair.guest.row(Direction::Incoming, 1));
    // "<", ">" are replaced in the name made safe; the "&" stays as typed, never an entity.
    auto *label = pair.guest.row(Direction::Incoming, 1)->findChild<QLabel *>(QStringLiteral("FileText"));
    // By default a QLabel guesses whether its text is rich text, and a name from the peer could
    // sway that guess. Plain text shows it character by character.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Traced through: "<b>" becomes "_b_", "bold" stays, "<i>" becomes "_i_" and "&amp;.txt"
    // stays, which joins up as "_b_bold_i_&amp;.txt". As rich text, "&amp;" would show as a lone
    // "&".
    QCOMPARE(label->text(), QStringLiteral("The peer offers _b_bold_i_&amp;.txt (1 byte)."));
    QVERIFY(pair.guest.noted(label->text()));
}

void FileTransferWindowsTest::aFullDiskIsNamedBeforeAnythingIsWritten()
{
    QTemporaryDir folder;
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("disk")));
    // Mounting needs privileges a normal user lacks, and the test is then skipped. The disk holds
    // 1 MiB and the file offered is 2 MiB, so it cannot fit.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        QSKIP("tmpfs cannot be mounted here");
    // Runs on early returns too, such as a failed QVERIFY. It is declared between the folder and
    // the pair, so the windows go first, then the mount, then the folder. MNT_DETACH lets go of
    // the disk even if something still uses it.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
    Pair pair;
    QVERIFY(pair.start());
    const QString source = folder.filePath(QStringLiteral("two.bin"));
    QVERIFY(makeSparseFile(source, 2 * 1024 * 1024));
    pair.host.sendFile(source);
    QTRY_VERIFY_WITH_TIMEOUT(pair.guest.button(Direction::Incoming, 1, "SaveFile"), 20'000);
    pair.guest.dialogs->receivedSaveAnswers = {disk + QStringLiteral("/two.bin")};
    pair.guest.button(Direction::Incoming, 1, "SaveFile")->click();
    QCOMPARE(pair.guest.dialogs->messages.size(), 1);
    // Only the beginning is compared; the actual message is printed if it differs.
    QVERIFY2(pair.guest.dialogs->messages[0].startsWith(QStringLiteral("There is not enough free space for the file there.")),
             qPrintable(pair.guest.dialogs->messages[0]));
    // The offer still waits for another place, and nothing was written.
    QVERIFY(pair.guest.button(Direction::Incoming, 1, "SaveFile"));
    QVERIFY(entries(disk).isEmpty());
    pair.guest.button(Direction::Incoming, 1, "DeclineFile")->click();
    QTRY_VERIFY(pair.host.noted(QStringLiteral("The peer declined two.bin.")));
}

// Each row scripts what the peer sends when the conversation opens and what it sends once the
// offer is accepted, then gives the note expected about the transfer and the one about the end of
// the conversation.
void FileTransferWindowsTest::aPeerThatBreaksTheRulesIsEnded_data()
{
    QTest::addColumn<QList<QByteArray>>("onOpen");
    QTest::addColumn<QList<QByteArray>>("onAccept");
    QTest::addColumn<QString>("transferNote");
    QTest::addColumn<QString>("endNote");
    // Frames as a conversation of version 03 carries them (version 2: the hash with the Done).
    const QByteArray hello("hello");
    // Offers transfer 1 with 5 bytes and no hash, since in this version the hash comes with the
    // Done frame. The version is set before encode(), which turns the frame into bytes.
    TransferFrame offerFrame = TransferFrame::offer(1, hello.size(), {}, QStringLiteral("x.txt"));
    offerFrame.version = TransferFrame::LateHashVersion;
    const QByteArray offer = offerFrame.encode();
    TransferFrame doneFrame = TransferFrame::simple(TransferFrame::Type::Done, 1, false);
    doneFrame.version = TransferFrame::LateHashVersion;
    doneFrame.hash = hashOf(hello);
    const QByteArray done = doneFrame.encode();
    // "hellO" has the 5 bytes offered and differs from "hello" in its last letter alone. The
    // length is right, so it takes the hash in the Done frame to tell them apart.
    QTest::newRow("a file changed on the way")
        << QList<QByteArray>{offer}
        << QList<QByteArray>{TransferFrame::chunk(1, 0, "hellO").encode(), done}
        << QStringLiteral("x.txt was not received: it arrived changed (tampered with).")
        << PrivateChannel::TamperedNote;
    QTest::newRow("bytes of a file never offered")
        << QList<QByteArray>{TransferFrame::chunk(1, 0, "hello").encode()} << QList<QByteArray>{}
        << QStringLiteral("The peer broke the rules of file transfers: bytes of a file never offered.")
        << PrivateChannel::NotUnderstoodNote;
    // The length is given because the bytes include zeros: without it the array would end at the
    // first zero and hold one byte instead of three.
    QTest::newRow("a frame that cannot be read")
        << QList<QByteArray>{QByteArray("\x13\x00\x00", 3)} << QList<QByteArray>{}
        << QStringLiteral("The peer broke the rules of file transfers: a message that makes no sense.")
        << PrivateChannel::NotUnderstoodNote;
    // "hello!" has 6 bytes where 5 were offered. No note about the transfer is given in this row,
    // so the test checks just the one that ends the conversation.
    QTest::newRow("more bytes than offered")
        << QList<QByteArray>{offer} << QList<QByteArray>{TransferFrame::chunk(1, 0, "hello!").encode(), done}
        << QString() << PrivateChannel::NotUnderstoodNote;
}

// Plays the row's script against one real window. Whichever rule is broken, the window must note
// why, disconnect, hide its panel and leave the folder empty.
void FileTransferWindowsTest::aPeerThatBreaksTheRulesIsEnded()
{
    QFETCH(QList<QByteArray>, onOpen);
    QFETCH(QList<QByteArray>, onAccept);
    QFETCH(QString, transferNote);
    QFETCH(QString, endNote);
    QTemporaryDir folder;
    ScriptedSender peer;
    // The scripts are in place before the window joins, as the first goes out as soon as the
    // channel is ready.
    peer.onOpen = onOpen;
    peer.onAccept = onAccept;
    const quint16 port = peer.host();
    Side guest(true);
    guest.dialogs->receivedSaveAnswers = {folder.filePath(QStringLiteral("x.txt"))};
    guest.join(QStringLiteral("Bob"), port);
    // A row with a second script needs the offer accepted to set it off. In the others there is no
    // offer to answer, and the opening frames alone must end the conversation.
    if (!onAccept.isEmpty()) {
        QTRY_VERIFY(guest.button(Direction::Incoming, 1, "SaveFile"));
        guest.button(Direction::Incoming, 1, "SaveFile")->click();
    }
    QTRY_VERIFY(guest.noted(endNote));
    // Checked without a wait: the note about the transfer must already be on the page when the one
    // about the end appears.
    if (!transferNote.isEmpty())
        QVERIFY(guest.noted(transferNote));
    QTRY_VERIFY(guest.window->statusText() == QLatin1String("Disconnected"));
    QVERIFY(guest.panel()->isHidden());
    // Nothing of the file is kept under any name.
    QVERIFY(entries(folder.path()).isEmpty());
}

// Creates the application object the windows need and runs the tests. The moc output is included
// below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FileTransferWindowsTest)
#include "tst_filetransferwindows.moc"
