#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QTcpSocket;
class SocksConnector;
class TorProcess;

// What the conversation asks of Tor, in one place: hosting through an onion service, and calling
// an onion. Both start this program's own tor when it is not running yet (TorProcess); it runs
// on until stop() or the end of the program, so that a second conversation need not wait for it.
//
// The service's key stays in the data folder (owner-only, like the identity), so the address a
// host hands out stays the same from run to run until renewAddress() makes a new one. A host's
// callers arrive on a socket of its own bound to loopback; the service forwards the port the
// caller dialled to it. The service ends with unpublish(), stop(), and with tor: the control
// connection that added it is its owner.
class TorService : public QObject
{
    Q_OBJECT

public:
    explicit TorService(QObject *parent = nullptr);
    ~TorService() override;

    // Where tor keeps its folder ("tor") and the service key ("onion-service.key"): the user's data
    // folder, set by the session.
    void setDataFolder(const QString &folder);
    // Seams for tests.
    TorProcess &process();
    SocksConnector &connector();

    // The address of the kept key, published or not; empty when no key is kept (or it cannot be
    // read).
    QString address() const;
    bool isPublished() const;

    // Publishes the onion service: callers of `virtualPort` at the address reach 127.0.0.1:`target`.
    // published() or failed(); meanwhile progressed() while tor starts.
    void publish(quint16 virtualPort, quint16 target);
    // Removes the service: the address no longer reaches (calls already made stay open).
    void unpublish();
    // Forgets the kept key; a published service moves to a new address at once (published()).
    // Returns why not, or empty.
    QString renewAddress();

    // Calls `host` (an onion) on `port` through tor: connected() or failed(); meanwhile progressed()
    // while tor starts and waiting() each second of the call.
    void call(const QString &host, quint16 port);
    void cancelCall();
    bool isCalling() const;

    // Ends everything of tor's at once.
    void stop();

Q_SIGNALS:
    void progressed(int percent);
    void published(const QString &address);
    // Hosting or the call cannot go on: why, in plain words.
    void failed(const QString &reason);
    void waiting(int seconds);
    void connected(QTcpSocket *socket);

private:
    enum class Wants { Nothing, Publish, Call };
    void onTorReady();
    void addOnion();
    void onTorFailed(const QString &reason);
    QString keyFile() const;

    TorProcess *m_tor = nullptr;
    SocksConnector *m_connector = nullptr;
    QString m_folder;
    // What waits for tor to be ready; at most one of each.
    bool m_publishWanted = false;
    bool m_callWanted = false;
    quint16 m_virtualPort = 0;
    quint16 m_target = 0;
    QString m_callHost;
    quint16 m_callPort = 0;
    QString m_serviceId; // of the service published now, without ".onion"
    bool m_adding = false;
};
