// What the chat window says for what the session tells it (sessionwords.h): one table for every
// event's notes, one for the status bar, one for refusals, and why an attempt to connect failed.
#include "sessionwords.h"

#include <QTest>

namespace {

// Sets the kind and the address and nothing else. The event builders below start from it, so a row
// gives just the fields that its wording depends on. The address stays empty for events whose
// notes name no computer, such as MarkedAbsent.
SessionEvent happening(SessionEvent::Kind kind, const QString &address = {})
{
    return SessionEvent::of(kind, address);
}

SessionEvent ended(SessionEvent::EndedBy by)
{
    SessionEvent end = happening(SessionEvent::Kind::Ended, QStringLiteral("192.0.2.7"));
    end.endedBy = by;
    return end;
}

// No address is set: the expected warnings say "this address" and take the person from name.
SessionEvent named(SessionEvent::Kind kind, const QString &name)
{
    SessionEvent told = happening(kind);
    told.name = name;
    return told;
}

SessionEvent withText(SessionEvent::Kind kind, const QString &address, const QString &text)
{
    SessionEvent told = happening(kind, address);
    told.text = text;
    return told;
}

// Carries what the second note of a failed attempt needs. The port shows up in the Refused
// wording; the 20 seconds belong to the TimedOut wording, which connectFailureSaysWhyWithThePort
// covers by passing the numbers directly.
SessionEvent connectFailed(SessionEvent::ConnectFailure failure, const QString &host)
{
    SessionEvent told = happening(SessionEvent::Kind::ConnectFailed, host);
    told.failure = failure;
    told.port = 6767;
    told.seconds = 20;
    return told;
}

// said matters for Refusal::Said, where the given words become the answer. The Closing and
// KeyChanged rows leave it empty, because their sentences are fixed.
SentLine refusedFor(SentLine::Refusal why, const QString &said = {})
{
    SentLine sent;
    sent.outcome = SentLine::Outcome::Refused;
    sent.refusedFor = why;
    sent.refusal = said;
    return sent;
}

} // namespace

// Qt Test finds the tests by slot name: a slot ending in _data fills a table, and the slot of the
// same name without that ending runs once for each row of it. A test and its table must therefore
// be renamed together.
class SessionWordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyEventIsWorded_data();
    void everyEventIsWorded();
    void theStatusBar_data();
    void theStatusBar();
    void refusals_data();
    void refusals();
    void connectFailureSaysWhyWithThePort_data();
    void connectFailureSaysWhyWithThePort();
};

// The expected value is a list because one event can make more than one note. A kind of event
// without a row here goes untested and unnoticed.
void SessionWordsTest::everyEventIsWorded_data()
{
    using Kind = SessionEvent::Kind;
    using Failure = SessionEvent::ConnectFailure;
    // QFETCH looks columns up by these names and checks the type, so both must match the fetches
    // in everyEventIsWorded(). The values of a row follow in the order of the columns.
    QTest::addColumn<SessionEvent>("told");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("words from below") << SessionEvent::said(QStringLiteral("The peer's copy is too old"))
                                      << QStringList{"The peer's copy is too old"};
    QTest::newRow("absent") << happening(Kind::MarkedAbsent) << QStringList{"User marked absent"};
    QTest::newRow("returned") << happening(Kind::Returned) << QStringList{"User returned"};
    QTest::newRow("connected to") << happening(Kind::ConnectedTo, QStringLiteral("192.0.2.7"))
                                  << QStringList{"Connected to 192.0.2.7."};
    QTest::newRow("connected from") << happening(Kind::ConnectedFrom, QStringLiteral("192.0.2.7"))
                                    << QStringList{"Connected from 192.0.2.7."};
    // The first note names the host, the second gives the reason. The reason is the same sentence
    // that the "refused" row of connectFailureSaysWhyWithThePort expects, so a change of that
    // wording must be made in both places.
    QTest::newRow("a failed attempt: two notes")
        << connectFailed(Failure::Refused, QStringLiteral("127.0.0.1"))
        << QStringList{"Error connecting to:127.0.0.1",
                       "Nobody listens on port 6767 at 127.0.0.1: the computer answered, but refused the call. "
                       "Is the other side listening, and on this port?"};
    QTest::newRow("a joined conversation failed") << happening(Kind::JoinFailed, QStringLiteral("host.example.org"))
                                                  << QStringList{"Error connecting to:host.example.org"};
    QTest::newRow("a caller failed")
        << withText(Kind::CallerFailed, QStringLiteral("192.0.2.7"), QStringLiteral("Connection reset by peer"))
        << QStringList{"Connection from 192.0.2.7 failed: Connection reset by peer"};
    QTest::newRow("a caller turned away") << happening(Kind::CallerTurnedAway, QStringLiteral("192.0.2.7"))
                                          << QStringList{"Discarded connection attempt from192.0.2.7"};
    QTest::newRow("many callers turned away") << happening(Kind::CallersTurnedAway)
                                              << QStringList{"Discarded multiple connection attempts"};
    QTest::newRow("ended by the peer") << ended(SessionEvent::EndedBy::Peer) << QStringList{"192.0.2.7 disconnected."};
    QTest::newRow("lost") << ended(SessionEvent::EndedBy::Lost) << QStringList{"The connection to 192.0.2.7 was lost."};
    QTest::newRow("ended by this side") << ended(SessionEvent::EndedBy::ThisSide)
                                        << QStringList{"You disconnected from 192.0.2.7."};
    // The expected note points to the status bar and does not itself contain the code. An empty
    // name means that the peer is not a remembered one, which is why the user is asked to compare.
    QTest::newRow("secured") << happening(Kind::Secured)
                             << QStringList{"Private conversation: its verification code is in the status bar, not "
                                            "on this page. Read it to your peer by voice (Settings > Verify the "
                                            "peer, Ctrl+K); if the codes differ, someone may be between you"};
    QTest::newRow("secured with a remembered peer")
        << named(Kind::Secured, QStringLiteral("Ann"))
        << QStringList{"Private conversation with Ann, whose identity you verified before: no code to compare"};
    // KeyChanged with an empty text: the answering identity is not one remembered under another
    // name, so the warning has no bracketed part. name is whose address this was, not who
    // answered.
    QTest::newRow("another identity at a verified address")
        << named(Kind::KeyChanged, QStringLiteral("Ann"))
        << QStringList{"WARNING: this address was verified as Ann, but another identity answered. Someone may be "
                       "between you, or Ann's copy has a new identity. Nothing you type and no file is sent until you "
                       "have compared the code with Ann by voice (Settings > Verify the peer)"};
    // For KeyChanged, text holds the name under which the answering identity is remembered, while
    // name stays that of the person verified at this address. With Ann and Mallory the sentence
    // gains "(the one you remember as Mallory)"; the rest equals the row above.
    SessionEvent rememberedElsewhere = named(Kind::KeyChanged, QStringLiteral("Ann"));
    rememberedElsewhere.text = QStringLiteral("Mallory");
    QTest::newRow("an identity remembered as another at a verified address")
        << rememberedElsewhere
        << QStringList{"WARNING: this address was verified as Ann, but another identity answered (the one you "
                       "remember as Mallory). Someone may be between you, or Ann's copy has a new identity. Nothing "
                       "you type and no file is sent until you have compared the code with Ann by voice (Settings > "
                       "Verify the peer)"};
    // Here the host that answered does not hold private conversations; in the next row the
    // conversation itself is classic. The kinds are separate because the advice differs: ask by
    // other means, or switch the setting before connecting.
    QTest::newRow("a verified address, a host without privacy")
        << named(Kind::HostNotPrivate, QStringLiteral("Ann"))
        << QStringList{"WARNING: this address was verified as Ann in a private conversation, but the host that "
                       "answered does not hold private conversations. Someone may be between you, taking the "
                       "privacy away, or Ann turned private conversations off: ask Ann by other means before you "
                       "talk without them"};
    QTest::newRow("a verified address, a classic conversation")
        << named(Kind::ClassicAtVerified, QStringLiteral("Ann"))
        << QStringList{"WARNING: this address was verified as Ann in a private conversation, but this conversation "
                       "is classic: nothing shows that it is Ann, and anyone on the way can read and change what is "
                       "said. Use Settings > Private conversation (before you connect) to be sure"};
    QTest::newRow("codes match") << happening(Kind::CodesMatch)
                                 << QStringList{"The codes match: the conversation is verified"};
    QTest::newRow("codes differ") << happening(Kind::CodesDiffer)
                                  << QStringList{"The codes differ: someone may be between you and your peer, and may "
                                                 "have read or changed what was said. The conversation has been closed"};
}

void SessionWordsTest::everyEventIsWorded()
{
    QFETCH(SessionEvent, told);
    QFETCH(QStringList, notes);
    // The whole lists are compared, so the number of notes and their order count as much as the
    // words: a failed attempt with its two notes swapped would fail here.
    QCOMPARE(SessionWords::notes(told), notes);
}

void SessionWordsTest::theStatusBar_data()
{
    using Kind = SessionStatus::Kind;
    using State = PrivatePeer::State;
    QTest::addColumn<SessionStatus>("status");
    QTest::addColumn<PrivatePeer::State>("peer");
    QTest::addColumn<QString>("text");
    const QString code = QStringLiteral("4729 1836");
    // A status left at its defaults gives an empty text, and so does State::None for the private
    // part. The rows up to "connected from" all use None and so show the plain status alone.
    QTest::newRow("nothing yet") << SessionStatus{} << State::None << "";
    QTest::newRow("offline") << SessionStatus{Kind::Offline, {}} << State::None << "Offline";
    QTest::newRow("listening") << SessionStatus{Kind::Listening, {}} << State::None << "Listening . . .";
    QTest::newRow("disconnected") << SessionStatus{Kind::Disconnected, {}} << State::None << "Disconnected";
    QTest::newRow("connecting") << SessionStatus{Kind::Connecting, QStringLiteral("host.example.org")} << State::None
                                << "Connecting to: host.example.org";
    QTest::newRow("connected to") << SessionStatus{Kind::ConnectedTo, QStringLiteral("127.0.0.1")} << State::None
                                  << "Connected to: 127.0.0.1";
    QTest::newRow("connected from") << SessionStatus{Kind::ConnectedFrom, QStringLiteral("127.0.0.1")} << State::None
                                    << "Connected from: 127.0.0.1";
    QTest::newRow("private, to compare") << SessionStatus{Kind::ConnectedTo, QStringLiteral("127.0.0.1")}
                                         << State::Unverified << "Connected to: 127.0.0.1 (private, code 4729 1836)";
    QTest::newRow("private, verified") << SessionStatus{Kind::ConnectedFrom, QStringLiteral("127.0.0.1")}
                                       << State::CodesMatch << "Connected from: 127.0.0.1 (private, verified)";
    QTest::newRow("private, remembered") << SessionStatus{Kind::ConnectedTo, QStringLiteral("127.0.0.1")}
                                         << State::Remembered << "Connected to: 127.0.0.1 (private, verified: Ann)";
    // The one state here that shows both values: the name of the person verified at this address,
    // and the code still to be compared.
    QTest::newRow("private, another identity")
        << SessionStatus{Kind::ConnectedTo, QStringLiteral("127.0.0.1")} << State::KeyChanged
        << "Connected to: 127.0.0.1 (private, WARNING: not the identity verified here as Ann; code 4729 1836)";
}

void SessionWordsTest::theStatusBar()
{
    QFETCH(SessionStatus, status);
    QFETCH(PrivatePeer::State, peer);
    QFETCH(QString, text);
    // The same code and the same name go in for every row, so a row also shows what is left out.
    // For CodesMatch the text ends in "(private, verified)", without Ann and without the code; for
    // None the second part adds nothing, and "Offline" stays "Offline".
    QCOMPARE(SessionWords::status(status) + SessionWords::privatePart(peer, QStringLiteral("4729 1836"),
                                                                      QStringLiteral("Ann")),
             text);
}

// The words are made here, while the table is built, because the rows call three different
// functions: refusal() for a line, fileRefusal() for a file and logNote() for the log. The test
// that follows needs no more than two strings.
void SessionWordsTest::refusals_data()
{
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("text");
    QTest::newRow("closing") << SessionWords::refusal(refusedFor(SentLine::Refusal::Closing))
                             << "Not sent (the conversation is closing)";
    QTest::newRow("another identity") << SessionWords::refusal(refusedFor(SentLine::Refusal::KeyChanged))
                                      << "Not sent (another identity answered at a verified address: compare the "
                                         "codes first, Settings > Verify the peer)";
    QTest::newRow("the protocol's words")
        << SessionWords::refusal(refusedFor(SentLine::Refusal::Said, QStringLiteral("Not sent (not yet)")))
        << "Not sent (not yet)";
    QTest::newRow("files need a private conversation")
        << SessionWords::fileRefusal({FileRefusal::Why::NeedsPrivate, {}})
        << "Sending files needs a private conversation (Settings > Private conversation, before you listen or "
           "connect).";
    QTest::newRow("another identity at a verified address")
        << SessionWords::fileRefusal({FileRefusal::Why::KeyChanged, {}})
        << "No file is sent while another identity answers at a verified address: compare the codes first "
           "(Settings > Verify the peer)";
    QTest::newRow("no conversation") << SessionWords::fileRefusal({FileRefusal::Why::NoConversation, {}})
                                     << "Not sent (there is no conversation)";
    QTest::newRow("a file's words") << SessionWords::fileRefusal({FileRefusal::Why::Said, QStringLiteral("No such file")})
                                    << "No such file";
    // A FileRefusal left at its defaults means that the file may go, and its text is empty.
    QTest::newRow("a file may go") << SessionWords::fileRefusal({}) << "";
    // The note for the log contains the code itself, unlike the note that Secured gives. With an
    // empty code the next row expects an empty note.
    QTest::newRow("the log's last private code") << SessionWords::logNote(QStringLiteral("4729 1836"))
                                                 << "Private conversation, verification code 4729 1836";
    QTest::newRow("no private code for the log") << SessionWords::logNote({}) << "";
}

void SessionWordsTest::refusals()
{
    QFETCH(QString, said);
    QFETCH(QString, text);
    QCOMPARE(said, text);
}

void SessionWordsTest::connectFailureSaysWhyWithThePort_data()
{
    using Kind = SessionEvent::ConnectFailure;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");
    // An int, not a 16-bit type, so that a row can hold a port number too large for TCP.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QString>("note");
    QTest::newRow("refused") << Kind::Refused << "127.0.0.1" << 6767 << ""
                             << "Nobody listens on port 6767 at 127.0.0.1: the computer answered, but refused the "
                                "call. Is the other side listening, and on this port?";
    // Both this kind and NetworkUnreachable say that the port was not tried, because the attempt
    // ended before a call could be made to it.
    QTest::newRow("not known") << Kind::HostNotFound << "nosuch.invalid" << 6767 << ""
                               << "The name nosuch.invalid is not known, so port 6767 was not tried. Check its "
                                  "spelling, or ask for the address in digits.";
    QTest::newRow("no answer") << Kind::TimedOut << "203.0.113.5" << 6767 << ""
                               << "No answer from 203.0.113.5 on port 6767 within 20 seconds: the computer may be "
                                  "off or offline, or a firewall drops the call.";
    QTest::newRow("unreachable") << Kind::NetworkUnreachable << "203.0.113.5" << 6767 << ""
                                 << "This computer has no way to reach 203.0.113.5, so port 6767 was not tried. "
                                    "Check its network connection.";
    QTest::newRow("not an address") << Kind::NotAnAddress << "1" << 6767 << ""
                                    << "\"1\" is not an address: type one such as 203.0.113.5, or a name such as "
                                       "host.example.org. The port (now 6767) is set with Settings > Port.";
    // The typed host is split at its port: the sentence repeats the whole input and then offers
    // the part before ":80", here 127.0.0.1. The port named in brackets is the one in the
    // settings, 6767, not the 80 that was typed.
    QTest::newRow("port typed after an address") << Kind::NotAnAddress << "127.0.0.1:80" << 6767 << ""
                                                 << "\"127.0.0.1:80\" is not an address: the port is set with "
                                                    "Settings > Port (now 6767), not typed after the address. "
                                                    "Type 127.0.0.1 alone.";
    QTest::newRow("port typed after a name") << Kind::NotAnAddress << "host.example.org:80" << 6767 << ""
                                             << "\"host.example.org:80\" is not an address: the port is set with "
                                                "Settings > Port (now 6767), not typed after the address. "
                                                "Type host.example.org alone.";
    // An IPv6 address contains colons itself, so its end is marked by the bracket:
    // "[2001:db8::5]:80" must give 2001:db8::5, without the brackets and without cutting at an
    // earlier colon.
    QTest::newRow("port typed after IPv6") << Kind::NotAnAddress << "[2001:db8::5]:80" << 6767 << ""
                                           << "\"[2001:db8::5]:80\" is not an address: the port is set with "
                                              "Settings > Port (now 6767), not typed after the address. "
                                              "Type 2001:db8::5 alone.";
    // 0x10000 + 6767 is 72303. The note must name the port in its low 16 bits: 72303 - 65536 =
    // 6767.
    QTest::newRow("port above 16 bits") << Kind::Refused << "127.0.0.1" << 0x10000 + 6767 << ""
                                        << "Nobody listens on port 6767 at 127.0.0.1: the computer answered, but "
                                           "refused the call. Is the other side listening, and on this port?";
    // The system's text comes last and gets a full stop, so it is passed without one. When it is
    // empty, the next row expects a sentence that says so instead of ending after the colon.
    QTest::newRow("other, with the system's text") << Kind::Other << "host.example.org" << 6767
                                                   << "Temporary failure in name resolution"
                                                   << "Port 6767 at host.example.org could not be reached: "
                                                      "Temporary failure in name resolution.";
    QTest::newRow("other, without a text") << Kind::Other << "host.example.org" << 6767 << ""
                                           << "Port 6767 at host.example.org could not be reached: the system "
                                              "gave no reason.";
}

void SessionWordsTest::connectFailureSaysWhyWithThePort()
{
    QFETCH(SessionEvent::ConnectFailure, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, systemText);
    QFETCH(QString, note);
    QCOMPARE(SessionWords::connectFailure(kind, host, port, 20, systemText), note);
}

// No test here needs a window, so a core application without a GUI is enough. The include after it
// brings in the generated meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(SessionWordsTest)
#include "tst_sessionwords.moc"
