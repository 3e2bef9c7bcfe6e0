// What a screen reader gets through the reader window's accessibility interfaces: the names of
// the tool bar and its buttons, and the buttons' actions.
#include "readerdialogs.h"
#include "readerunit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPrinter>
#include <QTest>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>

namespace {

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

class ReaderDialogsForTests : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *, const QString &) override
    {
        ++opens;
        return std::nullopt;
    }
    std::optional<QString> exportFileName(QWidget *, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    bool printerAvailable() override
    {
        ++printerQueries;
        return false;
    }
    std::unique_ptr<QPrinter> choosePrinter(QWidget *) override { return nullptr; }
    void error(QWidget *, const QString &, const QString &text) override { errors.append(text); }

    int opens = 0;
    int printerQueries = 0;
    QStringList errors;
};

} // namespace

class ReaderAccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readerToolBarAndButtons_data();
    void readerToolBarAndButtons();
};

void ReaderAccessibilityTest::readerToolBarAndButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::newRow("Open") << "ToolButton1" << "Open log";
    QTest::newRow("Print") << "ToolButton2" << "Print log";
    QTest::newRow("Close") << "ToolButton3" << "Close log";
}

void ReaderAccessibilityTest::readerToolBarAndButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    Treaderform reader;
    auto dialogs = std::make_unique<ReaderDialogsForTests>();
    ReaderDialogsForTests *seen = dialogs.get();
    reader.setDialogs(std::move(dialogs));
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    auto *page = reader.findChild<QPlainTextEdit *>(QStringLiteral("Page"));
    page->setPlainText(QStringLiteral("a log"));

    QAccessibleInterface *bar = accessible(reader.findChild<QToolBar *>(QStringLiteral("ToolBar")));
    QVERIFY(bar);
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Tool bar"));

    QAccessibleInterface *iface = accessible(reader.findChild<QToolButton *>(button));
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    if (button == QLatin1String("ToolButton1"))
        QTRY_COMPARE(seen->opens, 1);
    else if (button == QLatin1String("ToolButton2"))
        QTRY_COMPARE(seen->printerQueries, 1);
    else
        QTRY_VERIFY(page->document()->isEmpty());
}

QTEST_MAIN(ReaderAccessibilityTest)
#include "tst_readeraccessibility.moc"
