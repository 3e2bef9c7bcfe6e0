/*
 * Composes the one-line English notes about a transfer from the file's name and the few facts
 * handed in; nothing is stored between calls. failed() is the involved one: it takes its cause
 * from why(), except for a stall, where the words depend on which side was waiting, then adds the
 * optional detail and the full stop. The offer notes get their size from sizeText().
 */
#include "transfernotes.h"

namespace TransferNotes {

namespace {

using Reason = TransferFrame::Reason;

// The result is a clause that failed() puts after a colon, so it has no capital and no full stop.
// Cancelled, Other and Stalled end at the last line, and failed() replaces that text for Stalled.
QString why(Reason reason, bool byPeer)
{
    switch (reason) {
    case Reason::TooManyOffers:
        return QStringLiteral("the peer has too many offers waiting");
    case Reason::DiskFull:
        return byPeer ? QStringLiteral("the peer's disk is full") : QStringLiteral("the disk is full");
    case Reason::WriteFailed:
        return byPeer ? QStringLiteral("the peer could not write it") : QStringLiteral("it could not be written");
    case Reason::Mismatch:
        return byPeer ? QStringLiteral("it reached the peer changed (tampered with)")
                      : QStringLiteral("it arrived changed (tampered with)");
    case Reason::SourceChanged:
        return byPeer ? QStringLiteral("the peer's file changed while it was sent")
                      : QStringLiteral("the file changed while it was sent");
    case Reason::SourceGone:
        return byPeer ? QStringLiteral("the peer's file went away or could not be read")
                      : QStringLiteral("the file went away or could not be read");
    case Reason::BadFrame:
        return byPeer ? QStringLiteral("the peer did not understand this program")
                      : QStringLiteral("the peer broke the rules of file transfers");
    case Reason::ConnectionLost:
        return QStringLiteral("the connection ended");
    case Reason::Stalled:
        break; // worded with the direction, in failed()
    case Reason::Cancelled:
    case Reason::Other:
        break;
    }
    return QStringLiteral("the peer gave up");
}

} // namespace

QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = -1;
    // At least 1000 bytes get here, so the loop runs at least once and `unit` is a valid index
    // afterwards. 2400000 is divided twice and ends as 2.4 with unit 1, MB.
    while (value >= 999.95 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // From 99.95 on, one decimal would round to 100.0, so it is dropped: 99960 bytes read as 100
    // kB, 99900 as 99.9 kB.
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 99.95 ? 1 : 0).arg(QLatin1String(units[unit]));
}

QString offered(const QString &name, qint64 size)
{
    // Both values go in through one arg() call, so a %2 inside the name is not taken for the place
    // of the size.
    return QStringLiteral("The peer offers %1 (%2).").arg(name, sizeText(size));
}

QString refused(const QString &name, int waiting)
{
    return QStringLiteral("The peer offered %1; refused, as %2 offers are already waiting.").arg(name).arg(waiting);
}

QString offering(const QString &name, qint64 size)
{
    return QStringLiteral("You offer %1 (%2); waiting for the peer to accept it.").arg(name, sizeText(size));
}

QString saved(const QString &name, const QString &path)
{
    return QStringLiteral("%1 saved as %2").arg(name, path);
}

QString sent(const QString &name)
{
    return QStringLiteral("%1 sent: the peer saved it.").arg(name);
}

QString declined(const QString &name, bool byPeer)
{
    return byPeer ? QStringLiteral("The peer declined %1.").arg(name) : QStringLiteral("You declined %1.").arg(name);
}

QString cancelled(const QString &name, bool incoming, bool byPeer)
{
    return QStringLiteral("%1 was not %2: cancelled by %3.")
        .arg(name, incoming ? QStringLiteral("received") : QStringLiteral("sent"),
             byPeer ? QStringLiteral("the peer") : QStringLiteral("you"));
}

QString failed(const QString &name, bool incoming, bool byPeer, TransferFrame::Reason reason, const QString &detail)
{
    QString cause = why(reason, byPeer);
    if (reason == Reason::Stalled) {
        // Who waited for whom: the receiver waits for bytes, the sender for their acknowledgement.
        const bool receiverWaited = incoming != byPeer;
        // If this side receives and gave up itself, nothing arrived here; if it receives and the
        // peer gave up, the peer was the sender, waiting for an answer. The 60 seconds are fixed
        // text in all four.
        cause = receiverWaited ? (byPeer ? QStringLiteral("nothing reached the peer for 60 seconds")
                                         : QStringLiteral("nothing arrived for 60 seconds"))
                               : (byPeer ? QStringLiteral("the peer heard nothing back for 60 seconds")
                                         : QStringLiteral("the peer took nothing for 60 seconds"));
    }
    QString text = QStringLiteral("%1 was not %2: %3")
                       .arg(name, incoming ? QStringLiteral("received") : QStringLiteral("sent"), cause);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text + QLatin1Char('.');
}

QString violation(const QString &what)
{
    return QStringLiteral("The peer broke the rules of file transfers: %1.").arg(what);
}

} // namespace TransferNotes
