#pragma once

#include "peertextbudget.h"
#include "sentline.h"
#include "wireprotocol.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class CustomWinSocket;

// The conversation on one connection, below the window: it reads its socket's bytes in bounded
// slices as they come, hands them to the connection's protocol (wireprotocol.h) and carries out
// what the protocol asks (send, show a line, show a note, end), runs the protocol's timer, and
// sends the user's lines. It says what happened through its signals and draws nothing itself.
//
// Whatever protocol it speaks, the peer's text on the page is bounded (PeerTextBudget): a peer
// that sends more than a person could ends the conversation.
//
// It lives as a child of its socket, so it goes when the socket is released; it never outlives it.
class Connection : public QObject
{
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    // After a full slice more is usually on its way at once; should nothing come within this,
    // the connection reads once more, so that the protocol can show what it held back for the
    // next bytes to decide.
    static constexpr int FollowUpMs = 20;
    // The system's steady clock, the one a connection reads unless it is given another.
    static qint64 steadyMilliseconds();

    Connection(CustomWinSocket *socket, std::unique_ptr<WireProtocol> protocol, Clock clock = {});
    ~Connection() override;

    CustomWinSocket *socket() const;
    // Whether lines can still go out: the connection has not ended.
    bool isOpen() const;

    // The connection is made: the protocol's first words, if any, go out.
    void open();

    // Composes, encodes and sends one line the user typed under `userName`.
    SentLine sendLine(const QString &userName, const QString &text);
    // Lines sent that the peer has not confirmed yet.
    bool awaitingConfirmation() const { return !m_ended && m_protocol->awaitingConfirmation(); }
    // The peer ended the conversation with its goodbye: this side closes in answer, and nothing
    // was lost.
    bool peerSaidGoodbye() const { return m_peerSaidGoodbye; }

    // Sends the host's fixed notice.
    void sendNotice(WireProtocol::HostNotice which);

    // Files: whether the protocol carries them, one frame to send (false: it did not go), and the
    // bytes handed over that have not left yet (frames go only while there are none).
    bool carriesFiles() const;
    int fileFramesVersion() const;
    bool sendTransferFrame(const QByteArray &frame);
    qint64 unsentBytes() const;
    // Ends the conversation from this side with a note (the peer broke a rule above the protocol).
    void end(const QString &note);

Q_SIGNALS:
    // Around the events of one read: readEnds says whether a peer line was among them.
    void readBegins();
    void readEnds(bool lineShown);
    // A line of the peer's, numbered on this connection from 0, with its whole text so far: a
    // number given before brings more text for that line.
    void peerLine(Connection *connection, qint64 line, const QString &text);
    void note(Connection *connection, const QString &text);
    // A private conversation is set up; `code` is its verification code, `peerIdentity` the
    // identity key the peer proved it holds.
    void secured(Connection *connection, const QString &code, const QByteArray &peerIdentity);
    // One frame of a file transfer from the peer (only from a protocol that carriesFiles()).
    void transferFrame(Connection *connection, const QByteArray &frame);
    // The system took bytes: unsentBytes() went down.
    void written(Connection *connection);
    // The connection ended, from either side.
    void ended(Connection *connection);

private:
    // Reads one bounded slice of what is waiting (more comes in a later event) and reports what
    // it brings.
    void readWaiting();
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
    PeerTextBudget m_budget;
    PeerTextGrowth m_growth;
    bool m_flooded = false; // the peer went past its budget: nothing more of it is read or shown
    bool m_ended = false;
    bool m_peerSaidGoodbye = false;
};
