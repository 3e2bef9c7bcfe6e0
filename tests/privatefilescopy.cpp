// A stand-in for a second copy of confabo that shares the user's data folder: it reads what a copy
// reads when its first private conversation begins (the identity, the remembered peers), says
// "ready", waits for a line on its input, and then does what a copy does next (makes or reads the
// identity, remembers or forgets a peer). Two of these started together by a test release their
// second step at the same moment, as two windows of one user do.
//
//   privatefilescopy identity FOLDER          prints the identity's public key (Base64)
//   privatefilescopy remember FOLDER BYTE NAME   remembers the key of 32 bytes BYTE as NAME
//   privatefilescopy forget FOLDER BYTE        forgets it
// Anything that fails prints "error: " and why.
#include "identitystore.h"
#include "privateidentity.h"
#include "rememberedpeers.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream out(stdout);
    if (arguments.size() < 3) {
        out << "error: usage\n";
        return 2;
    }
    const QString what = arguments.at(1);
    const QString folder = arguments.at(2);
    const QByteArray key(PrivateIdentity::PublicKeyBytes, char(arguments.value(3).toInt()));
    RememberedPeers peers(QDir(folder).filePath(QStringLiteral("peers.json")));
    // What a conversation reads as it is set up, long before the person remembers or forgets.
    if (what != QLatin1String("identity"))
        peers.load();
    out << "ready\n";
    out.flush();
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 2;
    QString error;
    if (what == QLatin1String("identity")) {
        const IdentityStore::Loaded loaded = IdentityStore(folder).loadOrMake();
        if (loaded.identity)
            out << loaded.identity->publicKey().toBase64() << '\n';
        error = loaded.error;
    } else if (what == QLatin1String("remember")) {
        error = peers.remember(key, arguments.value(4), QString());
    } else if (what == QLatin1String("forget")) {
        error = peers.forget(key);
    } else {
        error = QStringLiteral("usage");
    }
    if (!error.isEmpty())
        out << "error: " << error << '\n';
    return error.isEmpty() ? 0 : 1;
}
