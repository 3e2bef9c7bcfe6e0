#pragma once

#include "privatepeer.h"
#include "sentline.h"
#include "sessionevent.h"
#include "sessionfiles.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Every sentence the chat window shows for what the session tells it, in one place and through
// tr(): the grey notes of what happened, the status bar's text, why a line or a file was not
// sent, and the note a saved log ends with. Words that come from the layers below as they are (a
// protocol's, the router's, a transfer's) pass through unchanged.
class SessionWords
{
    Q_DECLARE_TR_FUNCTIONS(SessionWords)

public:
    // The grey notes for one event, in order (a failed attempt to connect has two).
    static QStringList notes(const SessionEvent &event);
    // The connection's part of the status bar.
    static QString status(const SessionStatus &status);
    // What the status bar adds while a private conversation lasts: " (private, code 4729 1836)",
    // " (private, verified)", " (private, verified: Ann)", or the key change, loud.
    static QString privatePart(PrivatePeer::State state, const QString &code, const QString &name);
    // The whole status bar: the connection's part, and a private conversation's while connected.
    static QString statusBar(const SessionStatus &status, const PrivatePeer &peer);
    // Why a line the session refused was not sent.
    static QString refusal(const SentLine &sent);
    // Why no file can be offered now; empty when one can.
    static QString fileRefusal(const FileRefusal &refusal);
    // What a saved log ends with after a private conversation with this code; empty without one.
    static QString logNote(const QString &code);
    // Why an attempt to join `host` on `port` failed, in plain words and with the port (only its
    // low 16 bits count, as on the network). `systemText`, the system's own words, is named only
    // where no plainer words fit.
    static QString connectFailure(SessionEvent::ConnectFailure failure, const QString &host, int port,
                                  qint64 waitedSeconds, const QString &systemText = {});
};
