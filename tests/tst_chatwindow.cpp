#include "cfabounit.h"

#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

class ChatWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsInItsInitialState();
};

void ChatWindowTest::startsInItsInitialState()
{
    Tcfaboform window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Confabo 121"));
    QCOMPARE(window.sessionUserName(), QStringLiteral("User"));
    QCOMPARE(window.statusText(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), window.findChild<QLineEdit *>(QStringLiteral("Entry")));
}

QTEST_MAIN(ChatWindowTest)
#include "tst_chatwindow.moc"
