#pragma once

// One chat program in a test: its window, shown, with the answers to its prompts scripted, and
// what its page shows. The window tests build on it; each adds what only it needs.

#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"

#include <QAction>
#include <QColor>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <memory>

// The prompts the window asks before it listens or joins.
inline const QString NamePrompt = QStringLiteral("Enter a user name for this session");
inline const QString PortPrompt = QStringLiteral("Enter the port number for this session");
inline const QString AddressPrompt = QStringLiteral("Enter the IP address to connect to");

// The page's colours: the peer's lines, one's own, and the grey notes.
inline const QColor Green(0, 128, 0);
inline const QColor Blue(0, 0, 255);
inline const QColor Grey(128, 128, 128);

// A port nobody listens on now, on any address.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any))
        return 0;
    return probe.serverPort();
}

struct ChatWindowSide
{
    std::unique_ptr<Tcfaboform> window;
    FakeDialogs *dialogs = nullptr;

    // `makePrivate`: Settings > Private conversation is chosen, for the next conversation.
    explicit ChatWindowSide(bool makePrivate = false)
        : window(std::make_unique<Tcfaboform>())
    {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window->setDialogs(std::move(fake));
        window->show();
        if (makePrivate)
            privateAction()->trigger();
    }

    QAction *privateAction() const { return window->findChild<QAction *>(QStringLiteral("Private1")); }
    ConversationPage *page() const { return window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QLineEdit *entry() const { return window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    QToolButton *absent() const { return window->findChild<QToolButton *>(QStringLiteral("ToolButton2")); }
    QString status() const { return window->statusText(); }

    // Listen (the tool bar's Listen) or join (Connect) under `name` on `port`.
    void listen(const QString &name, quint16 port)
    {
        dialogs->answer(NamePrompt, name);
        dialogs->answer(PortPrompt, QString::number(port));
        window->findChild<QToolButton *>(QStringLiteral("ToolButton4"))->click();
    }
    void join(const QString &name, quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        dialogs->answer(NamePrompt, name);
        dialogs->answer(PortPrompt, QString::number(port));
        dialogs->answer(AddressPrompt, host);
        window->findChild<QToolButton *>(QStringLiteral("ToolButton6"))->click();
    }
    // Types a line and presses Return.
    void say(const QString &text)
    {
        entry()->setText(text);
        QTest::keyClick(entry(), Qt::Key_Return);
    }

    QString lastLine() const { return page()->document()->lastBlock().text(); }
    // The colour a page line is drawn in.
    static QColor colourOf(const QTextBlock &block)
    {
        return block.begin() != block.end() ? block.begin().fragment().charFormat().foreground().color()
                                            : block.charFormat().foreground().color();
    }
};
