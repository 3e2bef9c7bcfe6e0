// The widgets both programs share: the application's error box and the guarded handler runner.
#include "errorbox.h"
#include "guardedhandler.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

// Each test slot runs once for each row of the slot with the same name plus "_data", which Qt Test
// calls first. Showing a real message box takes a QApplication, which QTEST_MAIN creates.
class WidgetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorBoxShowsItsTextAsTyped_data();
    void errorBoxShowsItsTextAsTyped();
    void guardedHandlerShowsWhatEscapes_data();
    void guardedHandlerShowsWhatEscapes();
};

void WidgetsTest::errorBoxShowsItsTextAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("folder named as markup")
        << QStringLiteral("Cannot save the conversation to \"/tmp/<b>x</b>/log.cfl\": No such file or directory");
    QTest::newRow("entity") << QStringLiteral("a &amp; b");
    QTest::newRow("line break tag") << QStringLiteral("first<br>second");
    // An empty text must still reach a plain-text label, so the format may not depend on what the
    // text holds.
    QTest::newRow("empty") << QString();
}

void WidgetsTest::errorBoxShowsItsTextAsTyped()
{
    QFETCH(QString, text);

    // A rich-text box would show "x" in bold and drop the tags.
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList plainLabels;
    // ErrorBox::show() blocks in the box's own event loop until the box closes. The timer is
    // therefore queued first: it fires inside that loop, copies what the box shows into the locals
    // above and closes it, which lets show() return.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        caption = box->windowTitle();
        icon = box->icon();
        for (QLabel *label : box->findChildren<QLabel *>()) {
            // Both halves count. A label holding the same string in another text format could
            // still read "&amp;" or "<br>" as markup.
            if (label->text() == text && label->textFormat() == Qt::PlainText)
                plainLabels << label->objectName();
        }
        box->accept();
    });
    ErrorBox::show(nullptr, QStringLiteral("Confabo 121"), text);

    QCOMPARE(caption, QStringLiteral("Confabo 121"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(!plainLabels.isEmpty(), "no label shows the text as plain text");
}

void WidgetsTest::guardedHandlerShowsWhatEscapes_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("nothing thrown") << QStringLiteral("none") << QStringList();
    QTest::newRow("standard error") << QStringLiteral("runtime") << QStringList{QStringLiteral("caf\u00e9 closed")};
    // An int carries no message, so one empty text is expected. A list holding one empty string
    // differs from the empty list of the first row, where the error callback must not run.
    QTest::newRow("error of no known kind") << QStringLiteral("int") << QStringList{QString()};
}

void WidgetsTest::guardedHandlerShowsWhatEscapes()
{
    QFETCH(QString, thrown);
    QFETCH(QStringList, shown);

    QStringList errors;
    bool ran = false;
    GuardedHandler::run(
        [&] {
            ran = true;
            // The bytes C3 A9 are UTF-8 for U+00E9. Read as Latin-1 they would give two
            // characters, and the comparison with the row's text would fail.
            if (thrown == QLatin1String("runtime"))
                throw std::runtime_error("caf\xc3\xa9 closed");
            if (thrown == QLatin1String("int"))
                throw 5;
        },
        [&errors](const QString &text) { errors << text; });
    // Without this check the "nothing thrown" row would also pass if the handler were never
    // called, since the error list is empty either way.
    QVERIFY(ran);
    QCOMPARE(errors, shown);
}

QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
