#pragma once

#include "wireprotocol.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class ClientSocket;
class CustomWinSocket;
class ServerSocket;

// The conversation on one connection, below the window: it reads the socket's bytes in bounded
// slices, hands them to the connection's protocol (wireprotocol.h) and carries out what the
// protocol asks (send, show a line, show a note, end), runs the protocol's timer, and sends the
// user's lines. It tells the window what to draw through its signals and draws nothing itself.
//
// It lives as a child of its socket, so it goes when the socket is released; it never outlives it.
class Connection : public QObject
{
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    static constexpr int FollowUpMs = 20;
    // The system's steady clock, the one a connection reads unless it is given another.
    static qint64 steadyMilliseconds();

    Connection(CustomWinSocket *socket, std::unique_ptr<WireProtocol> protocol, Clock clock = {});
    ~Connection() override;

    // The Connection of a socket, if it has one.
    static Connection *of(CustomWinSocket *socket);

    // The connection a typed line goes on: the host's one open peer, else the host this side
    // joined; nullptr when there is none.
    static Connection *routed(const ServerSocket &server, const ClientSocket &client);

    CustomWinSocket *socket() const;

    // The connection is made: the protocol's first words, if any, go out.
    void open();

    // Reads one bounded slice of what is waiting (more comes in a later event) and reports what it
    // brings. After a full slice more is usually on its way at once; should nothing come within
    // FollowUpMs, readDue() asks for one more read, so that the protocol can show what it held
    // back for the next bytes to decide. `lineInProgressIsLast`: the page still ends with the peer's line as last shown.
    // Returns whether a peer line was shown.
    bool readWaiting(bool lineInProgressIsLast);

    enum class SendOutcome {
        Sent,        // every byte was taken: echo `shown`
        NothingToSend, // nothing of the text can cross
        Refused,     // the protocol cannot send now; `refusal` says why
        Failed,      // the connection ended during the send
    };
    struct SentLine
    {
        SendOutcome outcome = SendOutcome::NothingToSend;
        QString shown;   // the typed text as the peer reads it
        QString dropped; // characters that could not cross, each once
        QString refusal;
    };
    // Composes, encodes and sends one line the user typed under `userName`.
    SentLine sendLine(const QString &userName, const QString &text);

    // Sends the host's fixed notice.
    void sendNotice(WireProtocol::HostNotice which);

Q_SIGNALS:
    // A line of the peer's: a new last line, or the new text of the line in progress.
    void peerLine(Connection *connection, const QString &text, bool replacesLastLine);
    void note(Connection *connection, const QString &text);
    // A private conversation is set up; `code` is its verification code, `peerIdentity` the
    // identity key the peer proved it holds.
    void secured(Connection *connection, const QString &code, const QByteArray &peerIdentity);
    // The connection ended, from either side.
    void ended(Connection *connection);
    // A full slice was read and nothing has come since: read again (readWaiting) as for bytes.
    void readDue(Connection *connection);

private:
    // Carries out the protocol's events in order; returns whether a peer line was among them.
    bool carryOut(const WireProtocol::Events &events);
    void armTimer();
    void onTimer();
    void onClosing();
    void onClosed();

    QPointer<CustomWinSocket> m_socket;
    std::unique_ptr<WireProtocol> m_protocol;
    Clock m_clock;
    QTimer m_timer;
    QTimer m_followUp;
    bool m_ended = false;
};
