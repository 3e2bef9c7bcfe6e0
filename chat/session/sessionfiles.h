#pragma once

#include <QString>
#include <QtGlobal>

// What the window hears of the file transfers of a private conversation, and what the session
// answers when the person chooses where an offered file goes. The window knows files only through
// these and the session's commands, never through the transfer layer's own types.
struct FileEvent
{
    enum class Kind {
        Offered,  // incoming: the peer offers `name` (made safe) of `size` bytes;
                  // outgoing: the file is hashed and its offer goes now
        Started,  // the receiver accepted: the bytes begin to cross
        Progress, // `percent` and `bytesPerSecond` moved on
        Ended,    // the transfer is over, however it ended; no further event about it comes
        Other,    // nothing changes for the transfer's row (a note may come)
    };
    enum class Direction { Outgoing, Incoming };

    Kind kind = Kind::Other;
    Direction direction = Direction::Incoming;
    quint32 id = 0;
    QString name;
    qint64 size = 0;
    int percent = 0;           // 0..100
    qint64 bytesPerSecond = 0; // 0 until time has passed
    // The grey note for the page, when the event has one (the offer, how a transfer ended).
    QString note;
};

// The answer to Save... for an offered file: with any verdict but Ready nothing changed.
struct FileSaveAnswer
{
    enum class Verdict {
        Ready,   // the file goes there
        Exists,  // a file has the chosen name, and the person has not agreed to replace it
        NoSpace, // the folder's disk has not the room for the file: `reason` says more
        Refused, // the folder cannot take it: `reason` says why
        Gone,    // the offer, or the conversation, is over
    };
    Verdict verdict = Verdict::Gone;
    QString reason;
};

// Why a file cannot be offered now.
struct FileRefusal
{
    enum class Why {
        None,           // it can
        NeedsPrivate,   // files go only in a private conversation
        NoConversation, // there is no conversation (a private one is set for the next)
        KeyChanged,     // another identity answered at a verified address, and the codes are not compared
        Said,           // a layer below said why: `text`
    };
    Why why = Why::None;
    QString text;

    bool refused() const { return why != Why::None; }
};

// A file's size or a speed's bytes as a person reads them ("2.4 MB").
QString fileSizeText(qint64 bytes);
