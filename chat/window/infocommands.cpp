/*
 * Opens the product page and shows the computer's IP configuration, either through a Windows tool
 * or in a read-only text window. For that window ShowIpConfiguration looks for one that already
 * exists, has createAddressWindow build it if there is none, and fills it from addressListing at
 * every call. Who owns the window decides its life: with a parent it is hidden on closing and
 * found again by its object name, without one it is deleted on closing and a QPointer keeps track
 * of it.
 */
#include "infocommands.h"

#include "productsettings.h"
#include "shellstarter.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QStringList>
#include <QUrl>

namespace {

// One line per address: "interface: address". The addresses to pass on come first; the loopback
// ones, which reach only this computer, follow and are marked.
QString addressListing(const QString &outsideAddress)
{
    QStringList lines;
    if (!outsideAddress.isEmpty())
        lines.append(QStringLiteral("router, outside: ") + outsideAddress);
    QStringList loopbackLines;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        // An interface that is down is skipped with its addresses, since nobody could be reached
        // through it.
        if (!networkInterface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        const QString name = networkInterface.humanReadableName();
        for (const QNetworkAddressEntry &entry : networkInterface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol
                && address.protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            const QString line = name + QStringLiteral(": ") + address.toString();
            if (address.isLoopback())
                loopbackLines.append(line + QStringLiteral(" (loopback)"));
            else
                lines.append(line);
        }
    }
    lines += loopbackLines;
    if (lines.isEmpty())
        lines.append(QObject::tr("No network address found."));
    return lines.join(QLatin1Char('\n'));
}

QPlainTextEdit *createAddressWindow(QWidget *parent)
{
    auto *window = new QPlainTextEdit(parent);
    // Makes it a window of its own even with a parent; without this flag it would be drawn inside
    // the parent.
    window->setWindowFlags(Qt::Window);
    // An owned window only hides when closed and is filled afresh at its next showing.
    if (!parent)
        window->setAttribute(Qt::WA_DeleteOnClose);
    // ShowIpConfiguration finds an owned window by this name, so the two strings must stay the
    // same.
    window->setObjectName(QStringLiteral("AddressWindow"));
    window->setWindowTitle(QStringLiteral("My IP address"));
    window->setAccessibleName(QStringLiteral("IP addresses"));
    window->setReadOnly(true);
    window->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    window->setLineWrapMode(QPlainTextEdit::NoWrap);
    window->resize(380, 200);
    // Escape closes it, as any small window of information.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    return window;
}

} // namespace

void OpenProductPage()
{
    ShellStarter::openUrl(QUrl(QString::fromUtf8(ProductSettings::ProductPage)));
}

void ShowIpConfiguration(QWidget *parent, int windowsMajorVersion, const QString &outsideAddress)
{
    // Version 4 starts winipcfg.exe, version 5 and up the console tool; /k keeps the console open
    // after ipconfig.exe has finished, so its output can be read. The outside address is not used
    // on this path.
    if (windowsMajorVersion > 0) {
        if (windowsMajorVersion < 5)
            ShellStarter::startProgram(QStringLiteral("winipcfg.exe"), {}, {});
        else
            ShellStarter::startProgram(QStringLiteral("cmd.exe"),
                                       {QStringLiteral("/k"), QStringLiteral("ipconfig.exe")}, {});
        return;
    }
    // One window per owner; a window without an owner is kept here until it is closed.
    static QPointer<QPlainTextEdit> ownerless;
    // Only direct children count, so a window owned by some widget further down is not taken for
    // this parent's own. The QPointer turns null by itself once the ownerless window is deleted,
    // and a new one is then made.
    QPlainTextEdit *window = parent ? parent->findChild<QPlainTextEdit *>(QStringLiteral("AddressWindow"),
                                                                          Qt::FindDirectChildrenOnly)
                                    : ownerless.data();
    if (!window) {
        window = createAddressWindow(parent);
        if (!parent)
            ownerless = window;
    }
    // Replaces the text even in a window that is already open, so the list shows the addresses of
    // this moment.
    window->setPlainText(addressListing(outsideAddress));
    window->show();
    window->raise();
    window->activateWindow();
}
