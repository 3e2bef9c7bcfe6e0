#pragma once

#include <QByteArray>
#include <QString>

// Where a name the user chose really leads, before anything is written there: the way of saving
// logs and received files safely in folders that other users may write too.
namespace LinkSafePath {

// The file that writing to a name reaches, followed the way the kernel follows it.
struct Resolution
{
    // The same file named without any symbolic link (it need not exist yet), in the system's
    // encoding of file names. Empty when refused.
    QByteArray path;
    // Why writing through the name is refused, for the user: a link that the kernel would not
    // follow for this user, or a chain of links that never ends. Empty when allowed.
    QString refusal;
};

// Follows every symbolic link in fileName, in the folders as well as at its end, and refuses one
// that the kernel's protection of shared folders refuses (a link in a sticky folder that anyone may
// write, owned neither by the user following it nor by the folder's owner), whether or not the
// protection is switched on here. Links of the user's own are followed: a link stays a link.
Resolution resolve(const QString &fileName);

} // namespace LinkSafePath
