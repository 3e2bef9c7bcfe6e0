// The log reader from the keyboard alone, with real key events through an X server (xdotool):
// the menus' underlined letters, the help page left with Escape or Return, printing without a
// printer.
#include "readerdialogs.h"
#include "readerunit.h"
#include "xkeys.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTest>
#include <QToolBar>

namespace {

// Answers nothing and records what was asked.
class QuietReaderDialogs : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *, const QString &folder) override
    {
        // The request is recorded before the nullopt that stands for a cancelled dialog, so a test
        // can count what was asked while no log is loaded.
        openFolders.append(folder);
        return std::nullopt;
    }
    std::optional<QString> exportFileName(QWidget *, const QString &, const QString &proposedName) override
    {
        exportNames.append(proposedName);
        return std::nullopt;
    }
    // With no printer reported, Ctrl+P ends in the error text that
    // printWithoutAPrinterPointsToExport reads from errors.
    bool printerAvailable() override { return false; }
    std::unique_ptr<QPrinter> choosePrinter(QWidget *) override { return nullptr; }
    void error(QWidget *, const QString &, const QString &text) override { errors.append(text); }
    void message(QWidget *, const QString &, const QString &text) override { messages.append(text); }

    QStringList openFolders;
    QStringList exportNames;
    QStringList errors;
    QStringList messages;
};

} // namespace

class ReaderKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void altAndALetterOpensEachMenu_data();
    void altAndALetterOpensEachMenu();
    void altAloneOrF10LeadsIntoTheMenus_data();
    void altAloneOrF10LeadsIntoTheMenus();
    void fileCommandsFromTheirLetters_data();
    void fileCommandsFromTheirLetters();
    void helpPageIsLeftByKeys_data();
    void helpPageIsLeftByKeys();
    void findBarOpensAndClosesByKeys();
    void printWithoutAPrinterPointsToExport();

private:
    QPlainTextEdit *helpage() const { return m_window->findChild<QPlainTextEdit *>(QStringLiteral("Helpage")); }
    QWidget *page() const { return m_window->findChild<QWidget *>(QStringLiteral("Page")); }

    Treaderform *m_window = nullptr;
    QuietReaderDialogs *m_dialogs = nullptr;
};

void ReaderKeysTest::init()
{
    // Without a way to send real keys the test is skipped, not failed. QSKIP returns before the
    // window is built, so m_window stays null and cleanup() deletes a null pointer, which does
    // nothing.
    if (const QString why = XKeys::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_window = new Treaderform;
    auto dialogs = std::make_unique<QuietReaderDialogs>();
    // The plain pointer has to be taken before the move, which leaves the unique_ptr empty.
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    // The chords are sent with no widget named, so the window has to be the active one first. A
    // failure here ends the test before its body runs.
    QVERIFY(XKeys::activate(m_window));
}

void ReaderKeysTest::cleanup()
{
    delete m_window;
    // init() may skip before it makes a new window; without the null here the next cleanup() would
    // delete the old pointer a second time.
    m_window = nullptr;
}

void ReaderKeysTest::altAndALetterOpensEachMenu_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QString>("menu");
    QTest::newRow("File") << "alt+f" << "File1";
    QTest::newRow("Edit") << "alt+e" << "Edit1";
    QTest::newRow("Help") << "alt+h" << "Help1";
}

void ReaderKeysTest::altAndALetterOpensEachMenu()
{
    QFETCH(QString, chord);
    QFETCH(QString, menu);
    QVERIFY(XKeys::keys({chord}));
    auto *opened = m_window->findChild<QMenu *>(menu);
    // The chord comes back through the X server and the event loop, so the menu may open some time
    // after keys() has returned. That is why these checks poll.
    QTRY_VERIFY(opened->isVisible());
    // The first Escape closes the open menu; the second leaves the menu bar, in case it still
    // holds the keyboard.
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
}

void ReaderKeysTest::altAloneOrF10LeadsIntoTheMenus_data()
{
    QTest::addColumn<QStringList>("chords");
    QTest::addColumn<QString>("menu");
    QTest::newRow("F10") << QStringList{"F10"} << "File1";
    QTest::newRow("F10, Right") << QStringList{"F10", "Right"} << "Edit1";
    QTest::newRow("Alt alone, Down") << QStringList{"alt", "Down"} << "File1";
}

void ReaderKeysTest::altAloneOrF10LeadsIntoTheMenus()
{
    QFETCH(QStringList, chords);
    QFETCH(QString, menu);
    QVERIFY(XKeys::keys(chords));
    auto *opened = m_window->findChild<QMenu *>(menu);
    QTRY_VERIFY(opened->isVisible());
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
}

void ReaderKeysTest::fileCommandsFromTheirLetters_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("exports");
    QTest::newRow("Open") << "o" << 1 << 0;
    QTest::newRow("Export as PDF") << "e" << 0 << 1;
}

void ReaderKeysTest::fileCommandsFromTheirLetters()
{
    QFETCH(QString, letter);
    QFETCH(int, opens);
    QFETCH(int, exports);
    QVERIFY(XKeys::keys({QStringLiteral("alt+f"), letter}));
    // Waiting for the sum ends as soon as either dialog was asked. For "o" the sum is 1 + 0 = 1;
    // had the letter run Export instead, the sum would be 1 as well, and the two checks below
    // would show the wrong counts at once, without a timeout.
    QTRY_COMPARE(m_dialogs->openFolders.size() + m_dialogs->exportNames.size(), opens + exports);
    QCOMPARE(m_dialogs->openFolders.size(), opens);
    QCOMPARE(m_dialogs->exportNames.size(), exports);
}

void ReaderKeysTest::helpPageIsLeftByKeys_data()
{
    QTest::addColumn<QStringList>("enter");
    QTest::addColumn<QString>("leave");
    QTest::newRow("F1, Escape") << QStringList{"F1"} << "Escape";
    QTest::newRow("F1, Return") << QStringList{"F1"} << "Return";
    // Qt reports the keypad's Enter as Key_Enter and the main key as Key_Return, so a handler that
    // knows one of them does not cover the other.
    QTest::newRow("F1, keypad Enter") << QStringList{"F1"} << "KP_Enter";
    QTest::newRow("Help menu, Escape") << QStringList{"alt+h", "r"} << "Escape";
}

// The help page could only be left with a click.
void ReaderKeysTest::helpPageIsLeftByKeys()
{
    QFETCH(QStringList, enter);
    QFETCH(QString, leave);
    QVERIFY(XKeys::keys(enter));
    QTRY_VERIFY(helpage()->isVisible());
    // The leaving key goes to whatever has the focus, so it is sent only once the help page has
    // it.
    QTRY_VERIFY(helpage()->hasFocus());
    QVERIFY(!m_window->findChild<QToolBar *>(QStringLiteral("ToolBar"))->isEnabled());
    QVERIFY(XKeys::keys({leave}));
    QTRY_VERIFY(page()->isVisible());
    QVERIFY(!helpage()->isVisible());
    QVERIFY(m_window->findChild<QToolBar *>(QStringLiteral("ToolBar"))->isEnabled());
    QTRY_VERIFY(page()->hasFocus());
}

void ReaderKeysTest::findBarOpensAndClosesByKeys()
{
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    // The letters go one after the other: Alt+E opens the Edit menu, and F then picks the command
    // inside it.
    QVERIFY(XKeys::keys({QStringLiteral("alt+e"), QStringLiteral("f")}));
    QTRY_VERIFY(field->isVisible());
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(XKeys::keys({QStringLiteral("Escape")}));
    QTRY_VERIFY(!field->isVisible());
}

void ReaderKeysTest::printWithoutAPrinterPointsToExport()
{
    QVERIFY(XKeys::keys({QStringLiteral("ctrl+p")}));
    QTRY_COMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().contains(QLatin1String("Export as PDF")), qPrintable(m_dialogs->errors.first()));
}

QTEST_MAIN(ReaderKeysTest)
#include "tst_readerkeys.moc"
