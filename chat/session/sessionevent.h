#pragma once

#include <QString>

// What happened in the conversation, as the session tells it: facts, not sentences. The window
// words each one (sessionwords.h in chat/window/), so that what a person reads is written in one
// place and can be translated there.
struct SessionEvent
{
    enum class Kind {
        Said,              // words from a layer below, passed on as they came (a protocol's, the
                           // router's, a file transfer's, the remembered peers' file): `text`
        MarkedAbsent,      // the user marked absent
        Returned,          // the user returned
        ConnectedTo,       // this side joined the host at `address`
        ConnectedFrom,     // a peer from `address` arrived
        ConnectFailed,     // an attempt to join `address` (as typed) on `port` failed: `failure`,
                           // with the system's words in `text` and the time waited in `seconds`
        JoinFailed,        // the joined conversation with `address` failed; its end follows
        CallerFailed,      // the connection from `address` failed, with the system's words in `text`
        CallerTurnedAway,  // a caller from `address` was told the host is busy and turned away
        CallersTurnedAway, // more callers at once than get a word each were turned away
        Ended,             // the peer's conversation with `address` ended: `endedBy` says who or what
        Secured,           // a private conversation is set up; `name`: the remembered peer's, or empty
        KeyChanged,        // a host address verified as `name` answered with another identity; `text`:
                           // the name that identity is remembered under, if it is
        HostNotPrivate,    // a private caller: the host at an address verified as `name` holds no
                           // private conversation
        ClassicAtVerified, // a classic conversation with the host at an address verified as `name`
        CodesMatch,        // the person found the codes equal
        CodesDiffer,       // the person found them different: the conversation ends
        ReachableThroughTor, // callers reach this host through Tor at the onion `address`, on `port`
        TorEnded,          // hosting through Tor ended: tor's layer says why in `text`
    };
    enum class EndedBy { Peer, Lost, ThisSide };
    enum class ConnectFailure {
        Refused,            // the computer answered, but nothing listens on that port
        HostNotFound,       // the name is not known to the name service
        TimedOut,           // no answer in time
        NetworkUnreachable, // this computer has no way to that network or host
        NotAnAddress,       // the text is neither an address nor a host name
        ThroughTor,         // an onion address refused before dialling, or Tor's answer: in `text`,
                            // as the Tor layer words it
        Other,              // anything else: the system's words say what
    };

    Kind kind = Kind::Said;
    QString address;
    QString text;
    QString name;
    int port = 0;
    qint64 seconds = 0;
    EndedBy endedBy = EndedBy::Peer;
    ConnectFailure failure = ConnectFailure::Other;

    static SessionEvent of(Kind kind, const QString &address = {})
    {
        SessionEvent event;
        event.kind = kind;
        event.address = address;
        return event;
    }
    static SessionEvent said(const QString &text)
    {
        SessionEvent event;
        event.text = text;
        return event;
    }
};

// What the connection is doing, for the status bar. A private conversation's part (its code, or
// who was verified) comes from the PrivatePeer.
struct SessionStatus
{
    enum class Kind {
        None, Offline, Listening, Disconnected, Connecting, ConnectedTo, ConnectedFrom,
        StartingTor,         // this program's tor bootstraps: `progress` %
        ConnectingThroughTor // a call to the onion `address`, `progress` seconds so far
    };
    Kind kind = Kind::None;
    QString address; // Connecting (the host as typed), ConnectedTo and ConnectedFrom
    int progress = 0;

    friend bool operator==(const SessionStatus &, const SessionStatus &) = default;
};
