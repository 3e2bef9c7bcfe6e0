#pragma once

#include <QString>
#include <QStringView>

// What of a line the connection can carry. The line cipher drops every character outside its
// 110-character set; before a line is enciphered each such character is replaced by its nearest
// carried form where it has one (typographic quotes and dashes, odd spaces, the ellipsis, accented
// letters, ligatures, ...), so that the echo, the log and the peer's page all read the same.
struct CarriedText
{
    // The line as the peer will read it: every character a member of the set.
    QString text;
    // The characters that have no carried form, each once, in the order they first appear.
    // Invisible formatting characters (zero-width spaces and joiners, soft hyphens, variation
    // selectors) are left out without being listed: they show nothing.
    QString dropped;

    static CarriedText of(QStringView line);

    // Characters as a person can read them in a note: each one once, as it is, separated by
    // spaces; one that cannot be shown by its code ("U+0007").
    static QString readableList(QStringView characters);
};
