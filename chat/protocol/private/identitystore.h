#pragma once

#include "privateidentity.h"
#include "secretbytes.h"

#include <QString>

#include <memory>

// Where a copy keeps its identity: the file "identity" in the user's data folder (or a folder a
// test names), only the user may read it (OwnerOnlyFile). It is made at the first private
// conversation (under the file's lock, so two copies starting together make one) and then read at
// every start; a file that is damaged, another user's or readable
// by others is refused with a message and never replaced, so a peer who remembered this copy is
// never silently shown another identity.
//
// The file, text in ASCII:
//   Confabo 121 identity
//   secret <Base64 of the 32-byte Ed25519 seed>
//   public <Base64 of the 32-byte public key the seed makes>
// The public line lets a damaged secret be noticed instead of becoming another identity.
class IdentityStore
{
public:
    static constexpr qsizetype MaxFileBytes = 1024;

    struct Loaded
    {
        std::shared_ptr<const PrivateIdentity> identity; // nothing: `error` says why
        QString error;
        bool made = false; // the file was missing and has been made now
    };

    explicit IdentityStore(QString folder);
    // The user's data folder for this program (QStandardPaths::AppDataLocation).
    static QString defaultFolder();

    QString filePath() const;
    Loaded loadOrMake() const;

    // The file's contents for an identity (in guarded memory: they hold the secret; null when
    // guarded memory is exhausted), and back (nothing when damaged).
    static SecretBytes encode(const PrivateIdentity &identity);
    static std::shared_ptr<const PrivateIdentity> decode(QByteArrayView bytes);

private:
    QString m_folder;
};
