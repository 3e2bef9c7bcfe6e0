#pragma once

#include <QString>

// Where a log is about to be written, as the user saving it sees it, and how it gets there.
namespace LogTarget {

enum class Method {
    // A new file beside the old one, renamed over it once complete: a failure leaves the earlier
    // log exactly as it was. A new log is created readable by its owner only.
    Replace,
    // The existing log opened, truncated and written where it is, because replacing it would
    // change what the user has: a hard link would be split off, or the log would change owner,
    // or the folder refuses the temporary file (not the user's to write, or sticky and the log
    // someone else's). It keeps the file's owner, mode and links, but gives up the guarantee:
    // a failure midway leaves a truncated or partial log, and the earlier one is lost.
    WriteInPlace,
    // A log the user may write in a folder the user may not write: in place as well, through
    // QSaveFile's direct-write fallback, which is made for this case.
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
};

// The facts about fileName, after following symbolic links to the file they name.
Facts inspect(const QString &fileName);
Method choose(const Facts &facts);

// The file that writing to fileName reaches: symbolic links followed, so a link stays a link.
QString resolveLinks(const QString &fileName);

} // namespace LogTarget
