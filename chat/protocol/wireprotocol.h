#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What two chat programs say to each other on one connection, as a class that never touches a
// socket, a timer or a window: bytes and times in, things to do out. A Connection (connection.h)
// owns the socket and the timer, feeds the protocol and carries out what it asks, in order; the
// window draws what the Connection reports. The protocol of a connection is chosen once, when the
// connection is made, and stays for its life.
//
// The contract:
// - open() is called once, when the connection is made; it may ask for bytes to be sent first
//   (a greeting); the classic protocol sends nothing.
// - receive() gets every byte that arrives, in order, in reads of at most maxReadBytes(); time is
//   given, never read. It answers with events: bytes to send (an acknowledgement), peer lines to
//   show, notes to show, and at most one End, after which the connection is closed and nothing
//   more is fed in. A peer line carries its number on the connection (0, 1, 2, ...) and its whole
//   text so far: a new number is a new line, a number given before is more text for that line.
//   How to draw that (in place, or below a note that came between) is the page's business.
// - encodeLine() turns one line the user typed into bytes; the Connection sends them and reports
//   whether the connection took them all. A protocol that cannot send yet says why in `refusal`.
// - notice() is the host's fixed notice in this protocol's bytes (or nothing yet, when the
//   protocol carries it later).
// - closing() comes when this side closes the connection, while bytes can still be handed over;
//   closed() when the connection has ended, from either side, before the window hears of it.
// - nextTickMs() is when the protocol wants tick() (a keep-alive, a time-out), or NoTick; the
//   Connection asks again after every call.
// - watchBacklog() comes once, before open(), with a way to ask how many bytes handed over for
//   sending have not left yet: a protocol may bound what a peer that stops reading makes it hold.
// Nothing here throws; bytes that make no sense are shown, noted or end the connection, as the
// protocol decides.
class WireProtocol
{
public:
    enum class HostNotice { Absent, Busy };

    static constexpr qint64 NoTick = -1;

    struct Event
    {
        enum class Kind {
            Send, // bytes: put them on the connection
            Line, // text: the whole text so far of the peer's line numbered `lineNumber`
            Note, // text: a system note
            End,  // text: a note to show, then the connection is closed; without a note, the peer
                  // said goodbye (it ended the conversation itself)
            Secured, // text: the verification code of a private conversation, now set up;
                     // bytes: the identity key the peer proved it holds
            Transfer, // bytes: one frame of a file transfer from the peer, for the transfer layer
                      // (chat/transfer/) to read; only a protocol that carries files gives these
        };
        Kind kind = Kind::Line;
        QString text;
        QByteArray bytes;
        qint64 lineNumber = 0;

        static Event send(QByteArray bytes) { return {Kind::Send, {}, std::move(bytes), 0}; }
        static Event line(qint64 number, QString text) { return {Kind::Line, std::move(text), {}, number}; }
        static Event note(QString text) { return {Kind::Note, std::move(text), {}, 0}; }
        static Event end(QString text) { return {Kind::End, std::move(text), {}, 0}; }
        static Event secured(QString code, QByteArray peerIdentity = {})
        {
            return {Kind::Secured, std::move(code), std::move(peerIdentity), 0};
        }
        static Event transfer(QByteArray frame) { return {Kind::Transfer, {}, std::move(frame), 0}; }
        friend bool operator==(const Event &, const Event &) = default;
    };
    using Events = QList<Event>;

    // One line the user typed, as it goes out.
    struct OutgoingLine
    {
        QString shown;     // the typed text as the peer will read it; empty: nothing goes out
        QString dropped;   // characters that cannot cross, each once, in order of appearance
        QByteArray bytes;  // what goes on the connection
        QString refusal;   // not empty: nothing goes out now, and this says why
    };

    // How many bytes handed to the connection have not left it yet.
    using Backlog = std::function<qint64()>;

    virtual ~WireProtocol() = default;

    virtual void watchBacklog(Backlog unsentBytes) { Q_UNUSED(unsentBytes); }
    virtual Events open(qint64 nowMs) = 0;
    virtual Events receive(const QByteArray &bytes, qint64 nowMs) = 0;
    virtual OutgoingLine encodeLine(const QString &userName, const QString &text, qint64 nowMs) = 0;
    // Whether this protocol carries files (encodeTransfer()); the classic one does not.
    virtual bool carriesFiles() const { return false; }
    // The version of the file transfer frames both sides speak, once the conversation is set up.
    virtual int fileFramesVersion() const { return 1; }
    // One frame of a file transfer as bytes for the connection; empty when it cannot go (not set
    // up yet, or the conversation has ended: tick() then says why).
    virtual QByteArray encodeTransfer(const QByteArray &frame, qint64 nowMs)
    {
        Q_UNUSED(frame);
        Q_UNUSED(nowMs);
        return {};
    }
    // Not const: a protocol may keep a notice back until it can carry it.
    virtual QByteArray notice(HostNotice which) = 0;
    virtual qint64 nextTickMs() const { return NoTick; }
    virtual Events tick(qint64 nowMs)
    {
        Q_UNUSED(nowMs);
        return {};
    }
    // This side is closing the connection: the last bytes to hand over (a goodbye).
    virtual Events closing(qint64 nowMs)
    {
        Q_UNUSED(nowMs);
        return {};
    }
    // The connection has ended, from either side: the last notes (what was not delivered).
    virtual Events closed(qint64 nowMs)
    {
        Q_UNUSED(nowMs);
        return {};
    }
    // Lines sent that the peer has not confirmed yet (a protocol that confirms lines): a side that
    // closes may wait a moment for them.
    virtual bool awaitingConfirmation() const { return false; }
    // The most one read hands to receive(): what one turn of the event loop may cost.
    virtual qsizetype maxReadBytes() const = 0;
};
