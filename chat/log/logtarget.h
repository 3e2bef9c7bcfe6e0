#pragma once

#include <QByteArray>
#include <QString>

#include "linksafepath.h"

// Where a log is about to be written, as the user saving it sees it, and how it gets there.
namespace LogTarget {

enum class Method {
    // A new file beside the old one, renamed over it once complete: a failure leaves the earlier
    // log exactly as it was. A new log is created readable by its owner only.
    Replace,
    // The existing log written where it is, because replacing it would change what the user has:
    // a hard link would be split off, or the log would change owner, or the folder refuses the
    // temporary file (not the user's to write, or sticky and the log someone else's). It keeps the
    // file's owner, mode and links. The room for the new log is reserved before anything of the
    // earlier one is overwritten, so a full disk leaves the earlier log as it was.
    WriteInPlace,
    // A log the user may write in a folder the user may not write: in place as well.
    WriteInPlaceFallback,
    // A device such as a printer port: written to, never replaced.
    Device,
    // A pipe or a socket: it could block the window.
    Refuse,
};

struct Facts
{
    bool exists = false;
    bool regularFile = false;
    bool folder = false;
    bool device = false;
    // Whether a new file can be created beside it.
    bool folderWritable = true;
    // Whether the saving user owns it.
    bool ownedByUser = true;
    // Whether it has more than one name.
    bool hardLinked = false;
    // Who besides the saving user can read it: its owner's and group's names, and whether its mode
    // lets the group or every user read it.
    QString ownerName;
    QString groupName;
    bool readableByGroup = false;
    bool readableByOthers = false;
};

// The facts about a file named without links (the path of a LinkSafePath::resolve()).
Facts inspect(const QByteArray &path);
Method choose(const Facts &facts);

} // namespace LogTarget
