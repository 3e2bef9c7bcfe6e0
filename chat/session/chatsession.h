#pragma once

#include "privatepeer.h"
#include "sentline.h"
#include "sessionevent.h"
#include "sessionfiles.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ClientSocket;
class Connection;
class CustomWinSocket;
class FileTransferLink;
class HandshakeGate;
class PortMapper;
class ProtocolChoice;
class ServerSocket;
class TorService;
struct RouterAccess;

// The conversation below the chat window, with no widget: who talks to whom and how. It owns the
// two socket components (hosting: `ServerSocket`, joining: `ClientSocket`), the Connection of the
// one peer, the policies (one peer at a time, every further caller turned away; the absent
// notice; the classic or the private protocol), the port, the clock and the port mapper. The
// window forwards the user's commands to it and draws what its signals say. It tells what happened
// as typed events and statuses (sessionevent.h, sessionfiles.h); the window words them. The peer
// of a private conversation is its own object, PrivatePeer.
//
// The facts of a session live here, once each: the user name, the port, whether it listens,
// whether a new conversation is private, whether the user is absent, the status.
class ChatSession : public QObject
{
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    // The port both sides use unless they agree on another: the port prompt offers it, and Cancel
    // there takes it. The user help names it, so a host and a peer who read it need say nothing.
    static constexpr int DefaultPort = 6767;

    explicit ChatSession(QObject *parent = nullptr);
    ~ChatSession() override;

    // Seams: the clock the connections' protocols read (a clock set while a connection is open
    // applies to it from then on; an empty one is the system's steady clock), where the router is
    // asked, and the protocols' choice with its timing.
    void setMonotonicClock(Clock clock);
    void setRouterAccess(const RouterAccess &access);
    ProtocolChoice &protocolChoice();

    SessionStatus status() const;
    QString userName() const;
    void setUserName(const QString &name);
    int port() const;
    // The port of both roles; only while neither is active (isActive()).
    void setPort(int port);
    bool isListening() const;
    // Listening or joined: port and protocol stay as they are.
    bool isActive() const;
    // Connected to a host.
    bool isJoined() const;
    bool isPrivate() const;
    // Takes effect for the next conversation; refused (false) while active.
    bool setPrivate(bool privately);
    bool isAbsent() const;
    // Only while listening: otherwise the user is not absent. Returns the absent state it leaves.
    bool setAbsent(bool absent);
    // Whether the router is asked to forward the listening port while hosting.
    void setForwarding(bool forwarding);
    // The address of the peer of the conversation under way; empty when there is none.
    QString peerAddress() const;
    // What a router named as this computer's outside address while hosting; empty when none did.
    QString outsideAddress() const;
    // The peer of the private conversation: its code, identity and verification.
    PrivatePeer &privatePeer() const;

    // Reachable through Tor: a host listens on loopback only, behind an onion service of this
    // program's own tor, and asks the router nothing. Like Private, it takes effect for the next
    // conversation and is refused (false) while active. Calling an onion needs no setting.
    bool setReachableThroughTor(bool on);
    bool isReachableThroughTor() const;
    // The onion address callers reach this host at, published or kept for the next Listen; empty
    // while none was made.
    QString onionAddress() const;
    // Makes a new onion address on purpose: the old one no longer reaches. Returns why not, or empty.
    QString renewOnionAddress();
    // Seam for tests: this session's Tor.
    TorService &tor();

    // Starts listening on port() and then ends a joined conversation. When the port cannot be
    // bound nothing changes, and the reason comes back.
    std::optional<QString> listen();
    // Stops listening (every held connection closed); nothing when not listening.
    void stopListening();
    // Starts an attempt to join `host` on port(); a host stops hosting. A text that cannot be an
    // address (shorter than two characters, "1", "127.0.0.1:80") starts nothing and changes no
    // role: a ConnectFailed event says why.
    void join(const QString &host);
    // Ends every role: status Disconnected.
    void stop();
    // Closes everything, as the program ends.
    void close();
    // Sends one line the user typed, under the user name, to the peer.
    SentLine send(const QString &text);

    // Files, in a private conversation only. Offering a file: no refusal when it goes (once
    // hashed), otherwise why not.
    FileRefusal sendFile(const QString &path);
    // The person's answers to the peer's offer `id` and to transfers under way; what happens next
    // comes as fileEvent()s.
    FileSaveAnswer saveOfferedFile(quint32 id, const QString &target, bool replaceAgreed);
    void declineFile(quint32 id);
    void cancelFile(FileEvent::Direction direction, quint32 id);
    // The offered name, made safe: what the save dialog proposes.
    QString offeredFileName(quint32 id) const;
    // Why no file can be sent now (no conversation, a classic one, not set up yet), or none.
    FileRefusal fileRefusal() const;

    // How long Disconnect waits for the peer's confirmations of lines in flight.
    static constexpr int ConfirmationWaitMs = 1000;

    // Whether the peer would read anything of this name: not when the connection carries it as
    // nothing but spaces, which would make every line read ": hello".
    static bool carriesName(const QString &name);

Q_SIGNALS:
    void statusChanged(const SessionStatus &status);
    void userNameChanged(const QString &name);
    // Something happened that the page shows as a grey note (the window words it).
    void happened(const SessionEvent &event);
    // Around the events of one read from the peer: the lines of one read are drawn as one change,
    // and `lineShown` says whether a peer line was among them.
    void readBegins();
    void readEnds(bool lineShown);
    // A line of the peer's with its whole text so far. `line` numbers the peer's lines of the
    // whole session (a new conversation's lines never take an earlier one's numbers); a number
    // given before brings more text for that line.
    void peerLine(qint64 line, const QString &text);
    // A host welcomes a new peer.
    void peerArrived();
    void listeningChanged(bool listening);
    // The peer's conversation ended, from either side.
    void ended();
    // Something failed that only the user can deal with: the error box shows `text`.
    void failed(const QString &text);
    // A file transfer of the private conversation moved on.
    void fileEvent(const FileEvent &event);
    // The onion address callers reach this host at changed (published, or made anew).
    void onionAddressChanged(const QString &address);

private:
    // Joining side
    void ClientSocketConnecting();
    void ClientSocketConnect(CustomWinSocket *socket);
    void ClientSocketDisconnect();
    // `kind`: the ClientSocket::ErrorKind, which this header cannot name without the socket's.
    void ClientSocketError(int kind, const QString &text);
    // Host side: one peer, every further caller turned away
    void ServerSocketClientConnect(CustomWinSocket *socket);
    void ServerSocketAccept(CustomWinSocket *socket);
    void ServerSocketClientDisconnect(CustomWinSocket *socket);
    void ServerSocketClientError(CustomWinSocket *socket, const QString &reason);

    void wireSockets();
    // Runs a socket event's handler; an error that escapes it becomes failed().
    void guarded(const std::function<void()> &handler);
    void setStatus(SessionStatus::Kind kind, const QString &address = {});
    void setStatus(const SessionStatus &status);
    // The conversation on a new peer's connection, in the protocol chosen for it.
    Connection *startConnection(CustomWinSocket *socket, bool asHost);
    // The ways out of a role, each written once.
    void endHosting();
    void endJoining();
    void startFileTransfers(Connection *connection);
    // Disconnect, once the peer's confirmations have come or the wait is over.
    void finishStop();
    void endConfirmationWait();
    qint64 now() const;
    void openWhenGateAllows(QPointer<Connection> connection);
    // A failed attempt to join the host that join() was given; `kind` is the ClientSocket::ErrorKind,
    // which this header cannot name without the socket's.
    void tellConnectFailure(int kind, const QString &systemText);
    // Through Tor: hosting behind the onion service, and calling an onion.
    void wireTor();
    bool joinOnion(const QString &host);
    void onTorFailed(const QString &reason);
    void tellTorCallFailure(const QString &reason);

    ClientSocket *m_client = nullptr;
    ServerSocket *m_server = nullptr;
    PortMapper *m_portMapper = nullptr;
    std::unique_ptr<ProtocolChoice> m_protocols;
    PrivatePeer *m_privatePeer = nullptr;
    std::unique_ptr<HandshakeGate> m_gate;
    QPointer<Connection> m_peer;
    QPointer<FileTransferLink> m_files;
    // Disconnect waits for confirmations.
    QTimer m_confirmationWait;
    QMetaObject::Connection m_confirmationsHeard;
    // Who or what ends the peer's conversation: unless this side ends it, or it fails, the peer
    // closed it.
    SessionEvent::EndedBy m_endCause = SessionEvent::EndedBy::Peer;
    QString m_peerAddress;
    // Shared with every connection, which reads the clock through it.
    std::shared_ptr<Clock> m_clock = std::make_shared<Clock>();
    // The first session-wide number that no peer line has had yet.
    qint64 m_nextLine = 0;
    SessionStatus m_status;
    QString m_userName = QStringLiteral("User");
    int m_port = 0;
    bool m_private = false;
    bool m_absent = false;
    bool m_forwarding = true;
    TorService *m_tor = nullptr;
    bool m_throughTor = false;
};
