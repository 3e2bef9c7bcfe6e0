// What a screen reader gets through the reader window's accessibility interfaces: the names of
// the tool bar and its buttons, and the buttons' actions.
#include "findbar.h"
#include "logfile.h"
#include "readerdialogs.h"
#include "readerunit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTemporaryDir>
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

// Every accessibility event, as (object, event type), the way a screen reader hears them.
QList<std::pair<QObject *, QAccessible::Event>> heard;
void hear(QAccessibleEvent *event)
{
    heard.append({event->object(), event->type()});
}

class ReaderDialogsForTests : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *, const QString &) override
    {
        ++opens;
        return nextFile;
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

    std::optional<QString> nextFile;
    int opens = 0;
    int printerQueries = 0;
    QStringList errors;
};

} // namespace

class ReaderAccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readerToolBarAndButtons_data();
    void readerToolBarAndButtons();
    void theOpenLogsNameReachesScreenReaders();
    void findResultsReachScreenReaders_data();
    void findResultsReachScreenReaders();
};

void ReaderAccessibilityTest::initTestCase()
{
    QAccessible::installUpdateHandler(hear);
}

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

// The status panel, named "Status", was read by its name alone: the name of the open log never
// reached a screen reader. It is the panel's description, and each change is announced.
void ReaderAccessibilityTest::theOpenLogsNameReachesScreenReaders()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("talk.cfl"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Ann: hello\n");
    file.close();

    Treaderform reader;
    auto dialogs = std::make_unique<ReaderDialogsForTests>();
    dialogs->nextFile = log;
    ReaderDialogsForTests *seen = dialogs.get();
    reader.setDialogs(std::move(dialogs));
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    auto *status = reader.findChild<QLabel *>(QStringLiteral("StatusPanel"));
    QAccessibleInterface *iface = accessible(status);
    QVERIFY(iface);
    heard.clear();
    reader.Open1Click();
    QVERIFY(seen->errors.isEmpty());
    const QString fullName = QDir::toNativeSeparators(QFileInfo(log).absoluteFilePath());
    QCOMPARE(reader.statusText(), fullName);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Status"));
    QCOMPARE(iface->text(QAccessible::Description), fullName);
    const auto announced = [status] {
        return std::any_of(heard.cbegin(), heard.cend(), [status](const auto &event) {
            return event.first == status && event.second == QAccessible::DescriptionChanged;
        });
    };
    // Without an assistive technology on the bus Qt delivers no events, so the events are checked
    // only where accessibility is active.
    if (QAccessible::isActive())
        QVERIFY(announced());
    heard.clear();
    reader.Close1Click();
    QCOMPARE(iface->text(QAccessible::Description), QString());
    if (QAccessible::isActive())
        QVERIFY(announced());
}

void ReaderAccessibilityTest::findResultsReachScreenReaders_data()
{
    QTest::addColumn<bool>("big"); // a log the page holds only part of, searched in slices
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("not found") << false << QStringLiteral("nowhere") << QStringLiteral("Not found");
    QTest::newRow("wrapped") << false << QStringLiteral("hello") << QStringLiteral("Wrapped");
    QTest::newRow("not found in a big log") << true << QStringLiteral("nowhere") << QStringLiteral("Not found");
}

// Ctrl+F and a word not in the log: "Not found" showed, but the status kept a fixed name and an
// empty description, so a screen reader never heard it. Each result is the status's description,
// and each change is announced; the name stays what the part is.
void ReaderAccessibilityTest::findResultsReachScreenReaders()
{
    QFETCH(bool, big);
    QFETCH(QString, text);
    QFETCH(QString, result);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("talk.cfl"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray rtf = "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue255;}\n";
    for (int i = 0; i < (big ? 20000 : 1); ++i)
        rtf += "\\pard\\cf1 Ann: hello\\par\n";
    file.write(rtf + "}\n");
    file.close();

    Treaderform reader;
    auto dialogs = std::make_unique<ReaderDialogsForTests>();
    dialogs->nextFile = log;
    reader.setDialogs(std::move(dialogs));
    reader.setIndexedFrom(big ? 0 : LogFile::IndexedFrom);
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    reader.Open1Click();
    reader.Find1Click();
    auto *findText = reader.findChild<QLineEdit *>(QStringLiteral("FindText"));
    auto *status = reader.findChild<QLabel *>(QStringLiteral("FindStatus"));
    QAccessibleInterface *iface = accessible(status);
    QVERIFY(iface);
    // Past the first match, so that the next one is found by going round the end.
    auto *page = reader.findChild<QPlainTextEdit *>(QStringLiteral("Page"));
    QTextCursor end(page->document());
    end.movePosition(QTextCursor::End);
    page->setTextCursor(end);
    heard.clear();
    findText->setText(text);
    reader.FindNext1Click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), result, 20000);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Find status"));
    QCOMPARE(iface->text(QAccessible::Description), result);
    const auto announced = [status] {
        return std::any_of(heard.cbegin(), heard.cend(), [status](const auto &event) {
            return event.first == status && event.second == QAccessible::DescriptionChanged;
        });
    };
    if (QAccessible::isActive())
        QVERIFY(announced());
    // Closing the bar clears the result for screen readers too.
    heard.clear();
    reader.findChild<FindBar *>(QStringLiteral("FindBar"))->close();
    QCOMPARE(iface->text(QAccessible::Description), QString());
}

QTEST_MAIN(ReaderAccessibilityTest)
#include "tst_readeraccessibility.moc"
