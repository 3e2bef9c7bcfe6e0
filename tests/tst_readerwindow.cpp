// The log reader's window: opening, closing and printing logs, the help view, its keys and errors.
#include "aboutunit.h"
#include "conversationpage.h"
#include "paragraphslices.h"
#include "errorboxtext.h"
#include "logfile.h"
#include "logindex.h"
#include "logpage.h"
#include "logprinter.h"
#include "menukeys.h"
#include "readerdialogs.h"
#include "readersettings.h"
#include "readerunit.h"
#include "rtfreader.h"
#include "shellstarter.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A log as the chat program saves it: one green, one blue and one grey line.
const QByteArray ThreeColourLog =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
    "{\\colortbl ;\\red0\\green128\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;}"
    "\\f0\\fs20\\cf1 hello\\par\\cf2 Ann: hi\\par\\cf3 note\\par}";

// It shares none of the words "hello" and "note" with ThreeColourLog, so either of them on the
// page after this log was opened shows a remnant of the first.
const QByteArray SecondLog =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
    "{\\colortbl ;\\red0\\green0\\blue255;}\\f0\\fs20\\cf1 Bob: second log\\par}";

const QString Caption = QStringLiteral("Confabo Conversation Log Reader");
const QString ErrorCaption = QStringLiteral("Conversation Log Reader");

// Answers the reader's dialogs for the tests and prints to a PDF file.
class FakeReaderDialogs : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *parent, const QString &folder) override
    {
        // This branch returns before anything is recorded, so a request answered by the real
        // dialog leaves no entry in openFolders.
        if (realOpenDialog)
            return QtReaderDialogs().openFileName(parent, folder);
        openFolders.append(folder);
        // The folder is recorded before the throw, so a request that ends this way is counted too.
        // An int has no message and derives from no exception class, which leaves only a catch-all
        // handler to take it.
        if (throwFromOpen)
            throw 42;
        return nextFile;
    }
    std::optional<QString> exportFileName(QWidget *, const QString &folder, const QString &proposedName) override
    {
        // Recorded also when exportAnswer is empty, so a test can check what a cancelled dialog
        // would have proposed.
        exportRequests.append({folder, proposedName});
        return exportAnswer;
    }
    bool printerAvailable() override { return hasPrinter; }
    std::unique_ptr<QPrinter> choosePrinter(QWidget *) override
    {
        // Counted before the answer, so a cancelled dialog counts as well. An empty pdfPath gives
        // the null printer that stands for a cancel; otherwise the printer writes a PDF that the
        // tests read back. Unless defaultPage is set, the sheet is A4 with 15 mm margins, the same
        // as in printAtOnce(), and the checks of positions on the sheet rely on that.
        ++printDialogs;
        if (pdfPath.isEmpty())
            return nullptr;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdfPath);
        if (!defaultPage) {
            printer->setPageSize(QPageSize(QPageSize::A4));
            printer->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        }
        return printer;
    }
    void error(QWidget *, const QString &caption, const QString &text) override
    {
        errorCaptions.append(caption);
        errors.append(text);
    }
    void message(QWidget *, const QString &, const QString &text) override { messages.append(text); }

    std::optional<QString> nextFile;  // nullopt: the user cancels
    bool throwFromOpen = false;
    bool realOpenDialog = false;      // the real open dialog, with every other dialog faked
    bool hasPrinter = true;
    QString pdfPath;                  // empty: the user cancels the print dialog
    bool defaultPage = false;         // the printer's own page size and margins
    QStringList openFolders;
    std::optional<QString> exportAnswer; // nullopt: the user cancels
    QList<std::pair<QString, QString>> exportRequests; // folder and proposed name
    int printDialogs = 0;
    QStringList errors;
    QStringList errorCaptions;
    QStringList messages;
};

// Runs a poppler tool and returns what it printed.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that is not installed, takes more than 60 seconds or ends with a nonzero code gives
    // an empty array. The callers then fail on the text they miss, and no separate error reaches
    // them.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

int countPixelsNear(const QImage &image, const QColor &colour)
{
    // Each channel may be off by up to 8 on its own. For the green 0, 128, 0 a pixel of 8, 120, 0
    // still counts, while 9, 128, 0 does not. Rendering a sheet to an image need not give back the
    // exact colour of the text.
    constexpr int tolerance = 8;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance && qAbs(pixel.green() - colour.green()) <= tolerance
                && qAbs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// While the platform's RTF reader is still the stand-in that shows the raw file, colours cannot
// come through.
bool rtfReaderShowsColours()
{
    QTextDocument document;
    RtfReader::load(&document, ThreeColourLog);
    // A reader that understands RTF uses up the control words; only one that shows the raw file
    // leaves "\rtf1" in the text.
    return !document.toPlainText().contains(QLatin1String("\\rtf1"));
}

// A log as the chat program writes it, big enough to come in over several slices.
constexpr int BigLogLines = 300000;
// A log shown as a big one (the page holding only part of it) in the tests of what big logs do.
constexpr int IndexedLines = 20000;
QByteArray bigLog(int lines = BigLogLines)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}"
                     "{\\colortbl;\\red0\\green128\\blue0;\\red0\\green0\\blue255;}\n";
    // Paragraph i holds the text "line i", counted from 0, so a line read off the page can be
    // compared directly with a scroll bar value. The colour index is 1 + i % 2: even lines are
    // green (entry 1) and odd ones blue (entry 2). The space before "line" ends the control word
    // and is not part of the text.
    for (int i = 0; i < lines; ++i)
        rtf += "\\pard\\plain\\f0\\fs20\\cf" + QByteArray::number(1 + i % 2) + " line " + QByteArray::number(i) + "\\par\n";
    return rtf + "}\n";
}

} // namespace

// Runs each test, and each data row, on a new window whose dialogs are faked. The tests act
// through the window's actions, buttons and keys and find its parts by object name, so a part
// renamed in the window has to be renamed here too. What is printed goes to PDF files in a
// temporary folder and is read back with the poppler tools.
class ReaderWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsInTheLogViewWithAnEmptyPage();
    void everyNamedPartExists_data();
    void everyNamedPartExists();
    void helpPageHoldsItsLines();
    void controlsWithoutTextHaveSpokenNames();
    void openShowsTheLogAndItsFullName();
    void openShowsTheLogsColours();
    void aSecondLogReplacesAllOfTheFirst();
    void cancellingOpenChangesNothing();
    void openTakesOnlyRegularFiles_data();
    void openTakesOnlyRegularFiles();
    void sizeRefusal_data();
    void sizeRefusal();
    void plainTextOpensInThePageFont();
    void openDialogStartsInTheProgramFolderEveryTime();
    void realOpenDialogOffersLogsFromTheProgramFolder();
    void realOpenDialogOpensATypedName_data();
    void realOpenDialogOpensATypedName();
    void aFileNamedAtStartUpOpensAsOpenWould();
    void aDroppedFileOpensAsOpenWould();
    void aDroppedMissingFileShowsTheErrorBox();
    void onlyOneLocalFileIsTakenFromADrop_data();
    void onlyOneLocalFileIsTakenFromADrop();
    void severalDroppedFilesOpenTheFirstAndSaySo_data();
    void severalDroppedFilesOpenTheFirstAndSaySo();
    void aFileNameThatIsNotUtf8Opens();
    void aFileThatShowsNothingSaysSo_data();
    void aFileThatShowsNothingSaysSo();
    void closeEmptiesPageAndStatus();
    void aBigLogComesInSlicesAndEndsComplete();
    void scrollingABigLogShowsEveryPart_data();
    void scrollingABigLogShowsEveryPart();
    void findReachesAllOfABigLog_data();
    void findReachesAllOfABigLog();
    void selectingAndCopyingInABigLog();
    void aBigLogPrintsWhole();
    void aBigLogOfHugeLinesIsReadWhole();
    void aBigLogChangedOnDiskIsHandled_data();
    void aBigLogChangedOnDiskIsHandled();
    void aSecondOpenDuringALoadReplacesItAndFreesTheFirst();
    void closeDuringALoadStopsIt();
    void aHugeLineShowsInSlices();
    void toolButtonsRunTheirCommands();
    void helpViewAndBack();
    void keysLeaveTheHelpViewAsAClickDoes_data();
    void keysLeaveTheHelpViewAsAClickDoes();
    void everyMenuItemHasItsOwnUnderlinedLetter();
    void everyToolBarCommandIsAlsoInAMenu();
    void ctrlOInTheHelpViewLoadsTheHiddenPage();
    void f1InTheHelpViewChangesNothing();
    void printWithoutAPrinterShowsTheErrorBox();
    void cancellingPrintPrintsNothing();
    void printsTheLogWithItsColoursAndNoPageNumber();
    void printsFromTheTopLeftOfThePrintableArea();
    void printWithNothingOpenGivesOneBlankSheet();
    void aLongLogGoesOnOnNewSheets_data();
    void aLongLogGoesOnOnNewSheets();
    void exportWritesThePrintedPagesWithoutAPrinter();
    void cancellingExportWritesNothing();
    void exportLaysOutAsPrintDoes();
    void aLongParagraphUpToTheLimitPrintsWhole_data();
    void aLongParagraphUpToTheLimitPrintsWhole();
    void noLineIsCutAtTheFootOfASheet_data();
    void noLineIsCutAtTheFootOfASheet();
    void printingABigLogGoesOnWhileTheWindowAnswers_data();
    void printingABigLogGoesOnWhileTheWindowAnswers();
    void cancellingABigPrintStopsIt_data();
    void cancellingABigPrintStopsIt();
    void outputRefusesPipesAndDevices_data();
    void outputRefusesPipesAndDevices();
    void printsTheSheetsThatLayingOutTheWholeLogGives_data();
    void printsTheSheetsThatLayingOutTheWholeLogGives();
    void realExportDialogProposesAPdfBesideTheLog();
    void exportToAFolderThatCannotBeWrittenShowsTheErrorBox();
    void findBarOpensUnderThePage();
    void findFindsAsYouTypeAndGoesOnWithReturnAndF3();
    void findSaysNotFoundAndWrapped();
    void findMatchesAcrossTheSlicesOfALongLine_data();
    void findMatchesAcrossTheSlicesOfALongLine();
    void findDuringALoadSaysStillLoading();
    void escapeClosesTheFindBar();
    void webSiteOpensTheMakersHomePage();
    void aboutBoxShowsItsTexts();
    void anErrorOfNoKnownKindShowsAnEmptyBox();
    void errorBoxText_data();
    void errorBoxText();

private:
    // These look a part up again at every call and give null where no part has that name and type.
    // page() and logPage() ask for the same name, "Page", through two types.
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QPlainTextEdit *helpage() const { return m_window->findChild<QPlainTextEdit *>(QStringLiteral("Helpage")); }
    QToolBar *toolBar() const { return m_window->findChild<QToolBar *>(QStringLiteral("ToolBar")); }
    QLabel *statusPanel() const { return m_window->findChild<QLabel *>(QStringLiteral("StatusPanel")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QToolButton *button(const char *name) const { return m_window->findChild<QToolButton *>(QLatin1String(name)); }

    QString writeFile(const QString &name, const QByteArray &content) const;
    // The form in which the window shows a path: absolute, with the platform's separators. The
    // file need not exist, so this also serves for the names in error texts.
    QString fullName(const QString &path) const { return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()); }
    void openLog(const QString &path);
    // Opens a log of IndexedLines lines as a big one, and waits until it is indexed.
    void openIndexedLog();
    void enterHelpView();
    QString printToPdf();
    void openThroughTheRealDialog(const QString &typed);
    bool sendDrop(const QList<QUrl> &urls);
    // QTextCursor::selectedText() puts U+2029 between paragraphs, where copied text has a newline.
    // Expected values have to be written accordingly.
    QString selectedText() const { return page()->textCursor().selectedText(); }
    LogPage *logPage() const { return m_window->findChild<LogPage *>(QStringLiteral("Page")); }
    QScrollBar *logScrollBar() const { return m_window->findChild<QScrollBar *>(QStringLiteral("LogScrollBar")); }
    // The line at the top and at the foot of the page.
    QString topLine() const { return page()->cursorForPosition(QPoint(4, 4)).block().text(); }
    QString bottomLine() const
    {
        // cursorForPosition() gives the text position nearest to the point. Where the text ends
        // above the foot of the page, this is therefore the last paragraph.
        return page()->cursorForPosition(QPoint(4, page()->viewport()->height() - 4)).block().text();
    }

    QTemporaryDir *m_dir = nullptr;
    Treaderform *m_window = nullptr;
    TReaderAboutBox *m_aboutBox = nullptr;
    // The window owns the dialogs; this pointer only looks at them. A test that hands the window
    // other dialogs with setDialogs() must not use it afterwards.
    FakeReaderDialogs *m_dialogs = nullptr;
};

void ReaderWindowTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_window = new Treaderform;
    // The window is given as the parent, so the box goes with it and cleanup() does not delete it
    // separately.
    m_aboutBox = new TReaderAboutBox(m_window);
    m_window->setAboutBox(m_aboutBox);
    auto dialogs = std::make_unique<FakeReaderDialogs>();
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->show();
    // Shortcuts and focus work only in an active window. The wait below runs the event loop until
    // the window system has made it so, and the tests can then send keys straight away.
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void ReaderWindowTest::cleanup()
{
    // An interceptor may hold references to a test's own variables, as the one in
    // webSiteOpensTheMakersHomePage does. Those are gone by now, so it must not stay in place for
    // the next test.
    ShellStarter::setInterceptor({});
    // The window goes before the folder: it may still be reading a log or writing a PDF there.
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

QString ReaderWindowTest::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // qFatal() ends the whole run, as no test can go on without its file. QVERIFY would not do
    // here: it leaves the function with a plain return, and this one has to give back a path. A
    // name with a folder in it needs that folder to be there already.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

// Takes the way of File > Open, with the faked dialog giving the path. The answer stays set, so a
// later Open gets the same file until a test changes or resets it. A big log may still be coming
// in when this returns.
void ReaderWindowTest::openLog(const QString &path)
{
    m_dialogs->nextFile = path;
    action("Open1")->trigger();
}

void ReaderWindowTest::openIndexedLog()
{
    // With the threshold at 0, a log of IndexedLines lines counts as a big one, which saves
    // writing and reading a file of BigLogLines lines in every such test.
    m_window->setIndexedFrom(0);
    openLog(writeFile(QStringLiteral("indexed.cfl"), bigLog(IndexedLines)));
    // The index is there as soon as the log opens, while its building goes on. Checking the
    // pointer first keeps the wait below from going through null.
    QVERIFY(logPage()->index());
    QTRY_VERIFY_WITH_TIMEOUT(logPage()->index()->isComplete(), 60000);
}

void ReaderWindowTest::enterHelpView()
{
    action("Reader1")->trigger();
}

// Returns as soon as the command does. A long print job is then still running, so a caller with a
// big log has to wait until isPrinting() is false before it reads the file. Each call in a test
// writes to the same path, so a second print replaces the first.
QString ReaderWindowTest::printToPdf()
{
    m_dialogs->pdfPath = m_dir->filePath(QStringLiteral("printed.pdf"));
    action("Print1")->trigger();
    return m_dialogs->pdfPath;
}

void ReaderWindowTest::startsInTheLogViewWithAnEmptyPage()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("readerform"));
    QCOMPARE(m_window->windowTitle(), Caption);
    QCOMPARE(m_window->size(), QSize(600, 600));
    QVERIFY(page()->isVisible());
    QVERIFY(!helpage()->isVisible());
    QVERIFY(toolBar()->isEnabled());
    QVERIFY(page()->document()->isEmpty());
    QVERIFY(page()->isReadOnly());
    QCOMPARE(m_window->statusText(), QString());
    QCOMPARE(toolBar()->height(), 40);
    QCOMPARE(page()->palette().color(QPalette::Base), QColor(255, 251, 240));
    QCOMPARE(helpage()->palette().color(QPalette::Base), QColor(255, 251, 240));
    QCOMPARE(page()->document()->defaultFont().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(page()->document()->defaultFont().pointSize(), 12);
    QCOMPARE(helpage()->font().pointSize(), 10);
    QVERIFY(!m_aboutBox->isVisible());
    QCOMPARE(action("Open1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(action("Print1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    QCOMPARE(action("Reader1")->shortcut(), QKeySequence(Qt::Key_F1));
}

void ReaderWindowTest::everyNamedPartExists_data()
{
    QTest::addColumn<QString>("name");
    // One row for each name: a missing part fails under its own name, and the other names are
    // still checked.
    for (const char *name : {"MainMenu", "ToolBar", "StatusBar", "Page", "File1", "ImageList", "ToolButton1",
                             "ToolButton2", "ToolButton3", "Open1", "Print1", "Close1", "Help1", "Reader1",
                             "Website1", "N2", "Exit1", "Helpage", "About1", "ExportPdf1", "Edit1", "Find1",
                             "FindNext1", "FindPrevious1", "FindBar", "FindText", "FindStatus"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ReaderWindowTest::everyNamedPartExists()
{
    QFETCH(QString, name);
    // Asking for a QObject finds the name whatever the part is: a widget, an action or another
    // kind of object.
    QVERIFY2(m_window->findChild<QObject *>(name), qPrintable(name));
}

void ReaderWindowTest::helpPageHoldsItsLines()
{
    const QStringList lines = helpage()->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 33);
    // toPlainText() gives a newline for a soft line break as well as for a paragraph end. Both
    // counts being 33 means that each line is a paragraph of its own.
    QCOMPARE(helpage()->document()->blockCount(), 33);
    // The keys are line numbers counted from 1, so each lookup in the list takes one off.
    const QMap<int, QString> fixed{
        {1, QStringLiteral("Conversation Log Reader Help - click this page to exit help.")},
        {6, QStringLiteral("The format of the conversation, including text colours, is displayed just as it was orginally saved.")},
        {8, QStringLiteral("As a conversation log is just that, there are no facilities for editing saved conversations.")},
        {10, QStringLiteral("To open a conversation log, select File | Open, click the Open button on the toolbar, or press ")},
        {11, QStringLiteral("Ctrl-O.")},
        {13, QStringLiteral("To print a conversation log, select File | Print, click the Print button on the toolbar, or press Ctrl-P.")},
        {15, QStringLiteral("To close a conversation log, select File | Close, or click the Close button on the toolbar.")},
        {19, QStringLiteral("You may also access this help page at any time by pressing F1.")},
        {21, QStringLiteral("To close help and return to your orginal window, click once anywhere in this window, "
                            "or press Escape or Return.")},
    };
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        QCOMPARE(lines.at(it.key() - 1), it.value());
    for (int empty : {2, 5, 7, 9, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32})
        QVERIFY2(lines.at(empty - 1).isEmpty(), qPrintable(QString::number(empty)));
    QVERIFY(lines.at(2).endsWith(u' '));
    QVERIFY(lines.at(3).contains(QLatin1String("Confabo")));
    const QString maker = QLatin1String(ReaderSettings::MakerName);
    QVERIFY(lines.at(16).contains(maker));
    QVERIFY(lines.last().contains(maker));
    // What the reader does beyond opening, printing and closing: every command and key.
    const QString help = helpage()->toPlainText();
    for (const char *named : {"Export as PDF", "Ctrl-F", "F3", "Shift-F3", "Escape", "\"Not found\"", "\"Wrapped\"",
                              "Ctrl-Home", "Ctrl-End", "Ctrl-A", "Ctrl-C", "drop"})
        QVERIFY2(help.contains(QLatin1String(named)), named);
}

void ReaderWindowTest::controlsWithoutTextHaveSpokenNames()
{
    QCOMPARE(page()->accessibleName(), QStringLiteral("Conversation log"));
    QCOMPARE(helpage()->accessibleName(), QStringLiteral("Help"));
    QCOMPARE(statusPanel()->accessibleName(), QStringLiteral("Status"));
    const QList<std::pair<const char *, QString>> buttons{{"ToolButton1", QStringLiteral("Open log")},
                                                         {"ToolButton2", QStringLiteral("Print log")},
                                                         {"ToolButton3", QStringLiteral("Close log")}};
    // The tip and the spoken name have to agree: the tip is what a user with a mouse reads, the
    // accessible name what a screen reader says for a button that shows an icon.
    for (const auto &[name, tip] : buttons) {
        QCOMPARE(button(name)->toolTip(), tip);
        QCOMPARE(button(name)->accessibleName(), tip);
        QVERIFY(!button(name)->icon().isNull());
    }
}

void ReaderWindowTest::openShowsTheLogAndItsFullName()
{
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    openLog(path);
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
    QVERIFY(page()->toPlainText().contains(QLatin1String("Ann: hi")));
    QCOMPARE(m_window->statusText(), fullName(path));
    // Opening a log names it in the status panel only, never in the caption.
    QCOMPARE(m_window->windowTitle(), Caption);
}

void ReaderWindowTest::openShowsTheLogsColours()
{
    if (!rtfReaderShowsColours())
        QSKIP("the platform's RTF reader still shows the raw file");
    openLog(writeFile(QStringLiteral("colours.cfl"), ThreeColourLog));
    const QList<std::pair<QString, QColor>> expected{{QStringLiteral("hello"), QColor(0, 128, 0)},
                                                    {QStringLiteral("Ann: hi"), QColor(0, 0, 255)},
                                                    {QStringLiteral("note"), QColor(128, 128, 128)}};
    QTextBlock block = page()->document()->firstBlock();
    for (const auto &[text, colour] : expected) {
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), text);
        QTextCursor cursor(block);
        // charFormat() describes the character before the cursor, so one step into the paragraph
        // it gives the format of the first character.
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), colour);
        block = block.next();
    }
}

void ReaderWindowTest::aSecondLogReplacesAllOfTheFirst()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    const QString second = m_dir->filePath(QStringLiteral("other/second.cfl"));
    // The second log lies in a folder of its own, so a status that kept the first log's folder
    // would fail the last comparison. The folder has to be made before writeFile() can put a file
    // in it.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("other")));
    writeFile(QStringLiteral("other/second.cfl"), SecondLog);
    openLog(second);
    const QString text = page()->toPlainText();
    QVERIFY(text.contains(QLatin1String("second log")));
    QVERIFY(!text.contains(QLatin1String("hello")));
    QVERIFY(!text.contains(QLatin1String("note")));
    QCOMPARE(m_window->statusText(), fullName(second));
}

void ReaderWindowTest::cancellingOpenChangesNothing()
{
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    openLog(path);
    // The HTML holds the formats as well as the text, so a cancelled Open that changed no more
    // than a colour would show in the comparison.
    const QString before = page()->toHtml();
    enterHelpView();
    m_dialogs->nextFile.reset();
    action("Open1")->trigger();
    // One request came from openLog() and one from the command cancelled here, so the second
    // dialog really was asked for and the checks below follow a true cancel.
    QCOMPARE(m_dialogs->openFolders.size(), 2);
    QCOMPARE(page()->toHtml(), before);
    QCOMPARE(m_window->statusText(), fullName(path));
    QVERIFY(helpage()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::openTakesOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::newRow("regular") << QStringLiteral("regular") << true;
    QTest::newRow("pipe") << QStringLiteral("pipe") << false;
    QTest::newRow("directory") << QStringLiteral("directory") << false;
    QTest::newRow("device") << QStringLiteral("device") << false;
    QTest::newRow("too large") << QStringLiteral("too large") << false;
    QTest::newRow("missing") << QStringLiteral("missing") << false;
}

// A pipe froze the reader for good and /dev/zero ate all memory: only regular files are read, and
// only up to the size limit.
void ReaderWindowTest::openTakesOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    // A log is opened first so that a refusal has something to leave alone: the page, its formats
    // and the status must be those of this log afterwards.
    const QString earlier = writeFile(QStringLiteral("earlier.cfl"), ThreeColourLog);
    openLog(earlier);
    const QString before = page()->toHtml();
    QString path = m_dir->filePath(QStringLiteral("other.cfl"));
    QString expected = QStringLiteral("Cannot open file %1.").arg(fullName(path));
    if (kind == QLatin1String("regular")) {
        writeFile(QStringLiteral("other.cfl"), SecondLog);
    } else if (kind == QLatin1String("pipe")) {
        // Opening a pipe to read waits until someone opens it to write, and nobody does here. A
        // reader that opened the path before looking at what kind of file it is would hang at this
        // row.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("other.cfl")));
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
        expected = QStringLiteral("Cannot open file /dev/zero.");
    } else if (kind == QLatin1String("too large")) {
        // A sparse file takes no room on disk, and the reader refuses it before reading a byte.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that is refused. The text gives sizes
        // rounded up to whole megabytes, so 1024 MB and one byte is told as 1025 MB and not as a
        // size that seems to be allowed.
        QVERIFY(file.resize(LogFile::MaxSize + 1));
        expected = QStringLiteral("Cannot open file %1: it holds 1025 MB, and the reader opens logs of up to 1024 MB.")
                       .arg(fullName(path));
    }
    openLog(path);
    if (opens) {
        QVERIFY(m_dialogs->errors.isEmpty());
        QVERIFY(page()->toPlainText().contains(QLatin1String("second log")));
        QCOMPARE(m_window->statusText(), fullName(path));
        return;
    }
    QCOMPARE(m_dialogs->errors, QStringList{expected});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
    QCOMPARE(page()->toHtml(), before);
    QCOMPARE(m_window->statusText(), fullName(earlier));
    QCOMPARE(m_window->windowTitle(), Caption);
}

void ReaderWindowTest::sizeRefusal_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("available"); // -1: unknown
    QTest::addColumn<QString>("refusal"); // a phrase of the refusal; empty: the file is read
    QTest::addColumn<qint64>("lines"); // of plain text; -1: an RTF log
    // The sizes at the edges are worked out from the constants in LogFile, so these rows stay at
    // the edge when a constant changes.
    const qint64 perByte = LogFile::LoadBytesPerFileByte;
    QTest::newRow("small") << qint64(1000) << (qint64(1) << 30) << QString() << qint64(-1);
    QTest::newRow("at the limit") << LogFile::MaxSize << qint64(-1) << QString() << qint64(-1);
    QTest::newRow("over the limit") << LogFile::MaxSize + 1 << qint64(-1) << QStringLiteral("up to 1024 MB") << qint64(-1);
    // Memory that is just enough is accepted. The row after it leaves one byte less than its file
    // needs and is refused.
    QTest::newRow("just fits in memory") << qint64(1000) << 1000 * perByte << QString() << qint64(-1);
    QTest::newRow("more than memory allows") << (qint64(1) << 20) << (qint64(1) << 20) * perByte - 1
                                             << QStringLiteral("only") << qint64(-1);
    // Plain text costs per byte and per line: 1,000,000 lines of two letters took 155 MB.
    const qint64 plainPerByte = LogFile::PlainTextBytesPerFileByte;
    const qint64 perLine = LogFile::PlainTextBytesPerLine;
    QTest::newRow("plain text, just fits") << qint64(3000) << 3000 * plainPerByte + 1000 * perLine << QString()
                                           << qint64(1000);
    QTest::newRow("plain text, a byte short") << qint64(3000) << 3000 * plainPerByte + 1000 * perLine - 1
                                              << QStringLiteral("only") << qint64(1000);
    // 3 MB would pass as an RTF log of 24 MB.
    QTest::newRow("short lines, far more than their bytes") << qint64(3000000) << (qint64(100) << 20)
                                                            << QStringLiteral("would take about 165 MB of memory")
                                                            << qint64(1000000);
}

void ReaderWindowTest::sizeRefusal()
{
    QFETCH(qint64, size);
    QFETCH(qint64, available);
    QFETCH(QString, refusal);
    QFETCH(qint64, lines);
    // An RTF row passes -1 on as the memory needed, and the expected edge is then the file's size
    // times LoadBytesPerFileByte. A plain text row passes the figure that memoryToShow() works out
    // from bytes and lines together.
    const qint64 needed = lines < 0 ? -1 : LogFile::memoryToShow(size, true, lines);
    const std::optional<QString> refused
        = LogFile::sizeRefusal(QStringLiteral("/x.cfl"), size, LogFile::MaxSize, available, needed);
    if (refusal.isEmpty()) {
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        return;
    }
    QVERIFY(refused);
    // Every refusal begins by naming the file; only what follows differs with the reason, and for
    // that a phrase is enough.
    QVERIFY2(refused->startsWith(QLatin1String("Cannot open file /x.cfl: ")), qPrintable(*refused));
    QVERIFY2(refused->contains(refusal), qPrintable(*refused));
}

void ReaderWindowTest::plainTextOpensInThePageFont()
{
    // A Close before must not lose the page's own font.
    action("Close1")->trigger();
    const QString path = writeFile(QStringLiteral("notes.cfl"), "just some words\nand more\n");
    openLog(path);
    QVERIFY(page()->toPlainText().startsWith(QLatin1String("just some words")));
    QCOMPARE(m_window->statusText(), fullName(path));
    QTextCursor cursor(page()->document()->firstBlock());
    cursor.movePosition(QTextCursor::NextCharacter);
    const QFont font = cursor.charFormat().font();
    QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(font.pointSize(), 12);
}

void ReaderWindowTest::openDialogStartsInTheProgramFolderEveryTime()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    openLog(writeFile(QStringLiteral("elsewhere.cfl"), ThreeColourLog));
    openLog(writeFile(QStringLiteral("again.cfl"), SecondLog));
    m_dialogs->nextFile.reset();
    action("Open1")->trigger();
    // All three requests name the program's folder: opening two logs elsewhere did not move the
    // dialog's start to where they lie.
    QCOMPARE(m_dialogs->openFolders, QStringList(3, programFolder));
}

void ReaderWindowTest::realOpenDialogOffersLogsFromTheProgramFolder()
{
    m_window->setDialogs(std::make_unique<QtReaderDialogs>());
    const QString path = writeFile(QStringLiteral("picked.cfl"), SecondLog);
    QString folder;
    QStringList filters;
    QString objectName;
    QTimer poll;
    // trigger() below does not return while the modal dialog is open, so the dialog is worked from
    // a timer that runs in the dialog's own event loop. The timer fires until the active modal
    // widget is a file dialog and then stops before acting, so the steps run once. What the test
    // compares later is copied out here, while the dialog is known to exist.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        objectName = dialog->objectName();
        folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        dialog->selectFile(path);
        // accept() is protected in QFileDialog and public in QDialog. As it is virtual, the call
        // through the base class still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    poll.start(0);
    action("Open1")->trigger();
    QCOMPARE(objectName, QStringLiteral("OpenDialog"));
    QCOMPARE(folder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(filters, QStringList{QStringLiteral("Confabo Logs (*.cfl)")});
    QVERIFY(page()->toPlainText().contains(QLatin1String("second log")));
    QCOMPARE(m_window->statusText(), fullName(path));
}

// Types a name into the real open dialog, in the test's folder, and accepts it.
void ReaderWindowTest::openThroughTheRealDialog(const QString &typed)
{
    // Only the open dialog is real here. Errors still go to the fake, so no box waits for a click
    // and the test can read the text.
    m_dialogs->realOpenDialog = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        // The folder is set before the name: a name typed without a path is looked for in the
        // folder that the dialog shows.
        dialog->setDirectory(m_dir->path());
        dialog->selectFile(typed);
        static_cast<QDialog *>(dialog)->accept();
    });
    poll.start(0);
    action("Open1")->trigger();
}

void ReaderWindowTest::realOpenDialogOpensATypedName_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened"); // the file whose content shows; empty: the error box

    QTest::newRow("a name without a dot, as it is") << QStringList{"notes"} << "notes" << "notes";
    QTest::newRow("the extension added") << QStringList{"fresh.cfl"} << "fresh" << "fresh.cfl";
    QTest::newRow("both exist: the name as typed") << QStringList{"both", "both.cfl"} << "both" << "both";
    QTest::newRow("with its extension") << QStringList{"log.cfl"} << "log.cfl" << "log.cfl";
    QTest::newRow("neither exists") << QStringList{} << "missing" << "";
}

// The dialog added ".cfl" to every name without a dot, so a log named "notes" could not be opened.
void ReaderWindowTest::realOpenDialogOpensATypedName()
{
    QFETCH(QStringList, files);
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    // Each file holds its own name, so where both "both" and "both.cfl" exist the page's text
    // tells which of them was opened.
    for (const QString &file : files)
        writeFile(file, "content of " + file.toUtf8());
    openThroughTheRealDialog(typed);
    if (opened.isEmpty()) {
        // Where neither form exists, the error names the file with the extension added: "missing"
        // is reported as missing.cfl.
        const QString expected = m_dir->filePath(typed + QStringLiteral(".cfl"));
        QCOMPARE(m_dialogs->errors, QStringList{QStringLiteral("Cannot open file %1.").arg(fullName(expected))});
        QCOMPARE(page()->toPlainText(), QString());
        QCOMPARE(m_window->statusText(), QString());
        return;
    }
    QCOMPARE(page()->toPlainText(), QStringLiteral("content of ") + opened);
    QCOMPARE(m_window->statusText(), fullName(m_dir->filePath(opened)));
}

void ReaderWindowTest::aFileNamedAtStartUpOpensAsOpenWould()
{
    // What start-up does with "cfreader FILE".
    const QString missing = m_dir->filePath(QStringLiteral("missing.cfl"));
    m_window->openLogFile(missing);
    QCOMPARE(m_dialogs->errors, QStringList{QStringLiteral("Cannot open file %1.").arg(fullName(missing))});
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(m_window->statusText(), QString());

    const QString path = writeFile(QStringLiteral("named.cfl"), ThreeColourLog);
    m_window->openLogFile(path);
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
    QCOMPARE(m_window->statusText(), fullName(path));
    // The one error is still that of the missing file; the second call added none. Nor did either
    // call ask for a file through the dialog.
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY(m_dialogs->openFolders.isEmpty());
}

// Drags over the page and drops there, as from a file manager; returns whether the drop was taken.
bool ReaderWindowTest::sendDrop(const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    // The text widget is a scroll area, and its viewport is what lies under the mouse, so the
    // events are sent there and not to the page itself.
    QWidget *target = page()->viewport();
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A widget that does not accept the entering drag gets no drop in a real drag either, so no
    // drop is sent and the drag counts as refused.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

void ReaderWindowTest::aDroppedFileOpensAsOpenWould()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    const QString path = writeFile(QStringLiteral("dropped.cfl"), SecondLog);
    QVERIFY(sendDrop({QUrl::fromLocalFile(path)}));
    // Waits for the status, since the drop may be accepted first and the log opened only when the
    // event loop runs.
    QTRY_COMPARE(m_window->statusText(), fullName(path));
    QVERIFY(page()->toPlainText().contains(QLatin1String("second log")));
    QVERIFY(!page()->toPlainText().contains(QLatin1String("hello")));
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aDroppedMissingFileShowsTheErrorBox()
{
    const QString earlier = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    openLog(earlier);
    const QString missing = m_dir->filePath(QStringLiteral("gone.cfl"));
    QVERIFY(sendDrop({QUrl::fromLocalFile(missing)}));
    QTRY_COMPARE(m_dialogs->errors, QStringList{QStringLiteral("Cannot open file %1.").arg(fullName(missing))});
    QCOMPARE(m_window->statusText(), fullName(earlier));
}

void ReaderWindowTest::onlyOneLocalFileIsTakenFromADrop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("web address") << QList<QUrl>{QUrl(QStringLiteral("https://www.example.com/a.cfl"))};
    QTest::newRow("no address") << QList<QUrl>{};
}

void ReaderWindowTest::onlyOneLocalFileIsTakenFromADrop()
{
    QFETCH(QList<QUrl>, urls);
    QVERIFY(!sendDrop(urls));
    // A drop that was refused but still led to an opening later, from the event loop, would show
    // in the two checks after this.
    QCoreApplication::processEvents();
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(m_window->statusText(), QString());
}

void ReaderWindowTest::severalDroppedFilesOpenTheFirstAndSaySo_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("told");
    QTest::newRow("two") << 2 << QStringLiteral("the other dropped file was not.");
    // The number leaves out the file that was opened: five dropped files make "the other 4". With
    // two files only one is left over, and the text has the singular and no number.
    QTest::newRow("five") << 5 << QStringLiteral("the other 4 dropped files were not.");
}

// Several files dropped at once were refused without a word.
void ReaderWindowTest::severalDroppedFilesOpenTheFirstAndSaySo()
{
    QFETCH(int, files);
    QFETCH(QString, told);
    QList<QUrl> urls;
    // Only the first file holds ThreeColourLog, so "hello" on the page shows that the first file
    // was read, not merely named in the status.
    for (int i = 0; i < files; ++i)
        urls.append(QUrl::fromLocalFile(writeFile(QStringLiteral("log%1.cfl").arg(i), i == 0 ? ThreeColourLog : SecondLog)));
    QVERIFY(sendDrop(urls));
    const QString first = fullName(urls.first().toLocalFile());
    QTRY_COMPARE(m_window->statusText(), first);
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.first(),
             QStringLiteral("Only one log is opened at a time: %1 was opened, %2").arg(first, told));
    QVERIFY(m_dialogs->errors.isEmpty());
}

// A file named on the command line in the system's own form, not valid UTF-8, opens; its name
// shows with stand-ins for what cannot be read.
void ReaderWindowTest::aFileNameThatIsNotUtf8Opens()
{
    // In UTF-8 the byte e9 starts a sequence of three bytes, but a space follows it here, and ff
    // does not occur at all. The name therefore cannot be read as UTF-8.
    const QByteArray local = QFile::encodeName(m_dir->path()) + "/caf\xe9 \xff.cfl";
    QFile file(QFile::decodeName(local));
    {
        // The file is made with the system call so that exactly these bytes become its name; on
        // the way through a QString they might change. O_EXCL makes the call fail if the name is
        // already taken.
        const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, ThreeColourLog.constData(), size_t(ThreeColourLog.size())) == ThreeColourLog.size());
        ::close(fd);
    }
    m_window->openLogFile(local);
    QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
    QCOMPARE(m_window->statusText(), fullName(QFile::decodeName(local)));
    ::unlink(local.constData());
}

void ReaderWindowTest::aFileThatShowsNothingSaysSo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("told"); // empty: nothing is said
    QTest::newRow("zero bytes, as a sparse file reads") << QByteArray(100000, '\0')
                                                        << QStringLiteral("holds 100000 bytes, but no text");
    QTest::newRow("control characters") << QByteArray("\x01\x02\x03\x1b") << QStringLiteral("holds 4 bytes, but no text");
    QTest::newRow("RTF without text") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}}")
                                      << QStringLiteral("but no text");
    // These two rows expect silence: a file of no bytes, or of one line end, has no content that
    // the empty page would be hiding.
    QTest::newRow("an empty file") << QByteArray() << QString();
    QTest::newRow("one empty line") << QByteArray("\n") << QString();
}

// A non-empty file that gave an empty page said nothing about it.
void ReaderWindowTest::aFileThatShowsNothingSaysSo()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, told);
    const QString path = writeFile(QStringLiteral("nothing.cfl"), content);
    openLog(path);
    // The log counts as open in every row. The status names it even where the page stays empty and
    // a message follows.
    QCOMPARE(m_window->statusText(), fullName(path));
    if (told.isEmpty()) {
        QVERIFY(m_dialogs->errors.isEmpty());
        return;
    }
    QTRY_COMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().startsWith(QStringLiteral("File %1 ").arg(fullName(path))),
             qPrintable(m_dialogs->errors.first()));
    QVERIFY2(m_dialogs->errors.first().contains(told), qPrintable(m_dialogs->errors.first()));
}

void ReaderWindowTest::closeEmptiesPageAndStatus()
{
    // Close with nothing open says nothing.
    action("Close1")->trigger();
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(m_window->statusText(), QString());
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    action("Close1")->trigger();
    QVERIFY(page()->toPlainText().isEmpty());
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(page()->isVisible());
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aBigLogComesInSlicesAndEndsComplete()
{
    const QString path = writeFile(QStringLiteral("big.cfl"), bigLog());
    openLog(path);
    // The start shows at once, under the log's name; the rest is read while the window answers.
    // The page holds only the part of the log around what shows.
    QVERIFY(page()->document()->blockCount() > 1);
    // Fewer than 300000 / 100 = 3000 paragraphs are held, out of 300,000 in the log. A page that
    // took in the whole log would fail here.
    QVERIFY(page()->document()->blockCount() < BigLogLines / 100);
    QCOMPARE(page()->document()->firstBlock().text(), QStringLiteral("line 0"));
    QCOMPARE(m_window->statusText(), fullName(path));
    auto *index = logPage()->index();
    // The index must still be unfinished at this point. Otherwise the log would have been read in
    // one go, and the rest of the test would say nothing about slices.
    QVERIFY(index && !index->isComplete());
    QTRY_VERIFY_WITH_TIMEOUT(index->isComplete(), 120000);
    QCOMPARE(index->paragraphCount(), BigLogLines);
    // Ctrl+End goes to the end of the log, in its colours.
    page()->setFocus();
    // The key goes to the page itself, so the page's own handling has to reach the end of the log
    // and not just the end of the part that it holds.
    QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("line %1").arg(BigLogLines - 1));
    const QTextBlock secondLast = page()->document()->lastBlock().previous();
    QCOMPARE(secondLast.text(), QStringLiteral("line %1").arg(BigLogLines - 2));
    QCOMPARE(secondLast.begin().fragment().charFormat().foreground().color(), QColor(0, 128, 0));
    QCOMPARE(page()->document()->lastBlock().begin().fragment().charFormat().foreground().color(),
             QColor(0, 0, 255));
    QVERIFY(page()->document()->blockCount() < BigLogLines / 100);
    // Being at the end has to show in both places: the bar at its maximum, and the last line at
    // the foot of the page.
    QCOMPARE(logScrollBar()->value(), logScrollBar()->maximum());
    QCOMPARE(bottomLine(), QStringLiteral("line %1").arg(BigLogLines - 1));
    // Ctrl+Home goes back to its start.
    QTest::keyClick(page(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(topLine(), QStringLiteral("line 0"));
    QCOMPARE(logScrollBar()->value(), 0);
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::scrollingABigLogShowsEveryPart_data()
{
    QTest::addColumn<double>("fraction"); // of the scroll bar's range
    QTest::newRow("start") << 0.0;
    QTest::newRow("a step on") << 0.0001;
    QTest::newRow("a quarter") << 0.25;
    QTest::newRow("the middle") << 0.5;
    QTest::newRow("just before the end") << 0.9999;
    QTest::newRow("the end") << 1.0;
}

// The scroll bar beside the page moves over the whole log, a paragraph a step; the page shows
// the paragraph at its top, and holds little more.
void ReaderWindowTest::scrollingABigLogShowsEveryPart()
{
    QFETCH(double, fraction);
    openIndexedLog();
    QScrollBar *bar = logScrollBar();
    QVERIFY(bar->isVisible());
    // The bar counts paragraphs at the top of the page. At its maximum the last full page shows,
    // so the maximum is a page step short of the number of paragraphs.
    QCOMPARE(bar->maximum(), IndexedLines - bar->pageStep());
    // int() cuts the fraction off. With 20,000 lines, 0.0001 of a little under 20,000 steps is
    // just under 2 and gives 1, a single step on from the start.
    const int value = int(bar->maximum() * fraction);
    bar->setValue(value);
    // Below the maximum, the bar's value is the number of the paragraph at the top, whose text is
    // "line" and that number. At the maximum, the last line at the foot is what counts, and the
    // top line follows from the height of the page.
    if (fraction < 1.0)
        QCOMPARE(topLine(), QStringLiteral("line %1").arg(value));
    else
        QCOMPARE(bottomLine(), QStringLiteral("line %1").arg(IndexedLines - 1));
    QVERIFY(page()->document()->blockCount() < IndexedLines / 4);
    // Scrolling the page itself moves on into the next parts, a key press at a time as the event
    // loop brings them, and the bar follows: at the end of the log, the bar is at its end. (The
    // cursor is where a click puts it; the bar moves the view, not the cursor.)
    QTest::mouseClick(page()->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    // The event loop has to run between the keys: the next part of the log comes in from there,
    // and without it the cursor would stop at the end of the part already held.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(page(), Qt::Key_PageDown);
        QCoreApplication::processEvents();
    }
    const QString last = QStringLiteral("line %1").arg(IndexedLines - 1);
    const int below = std::min(IndexedLines - 1, value + 40 * bar->pageStep() / 2);
    // mid(5) drops "line " and leaves the number. Near the end the top line cannot move on that
    // far, so having the last line at the foot counts as well.
    QVERIFY2(topLine().mid(5).toInt() >= below || bottomLine() == last, qPrintable(topLine()));
    if (bottomLine() == last)
        QCOMPARE(bar->value(), bar->maximum());
    else
        QCOMPARE(QStringLiteral("line %1").arg(bar->value()), topLine());
}

void ReaderWindowTest::findReachesAllOfABigLog_data()
{
    QTest::addColumn<bool>("fromEnd"); // the cursor at the end of the log, not its start
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("line"); // where the match is; -1: none
    QTest::newRow("forward to the last line") << false << QStringLiteral("line 19999") << false << QString() << 19999;
    // The capitals check that the search ignores case also in the parts of the log that the page
    // does not hold.
    QTest::newRow("forward to the middle") << false << QStringLiteral("LINE 10000") << false << QString() << 10000;
    QTest::newRow("backward round the start") << false << QStringLiteral("line 19998") << true
                                              << QStringLiteral("Wrapped") << 19998;
    QTest::newRow("forward round the end") << true << QStringLiteral("line 17") << false << QStringLiteral("Wrapped") << 17;
    QTest::newRow("backward from the end") << true << QStringLiteral("line 20") << true << QString() << 2099;
    QTest::newRow("not in the log") << false << QStringLiteral("nowhere") << false << QStringLiteral("Not found") << -1;
}

// The page holds only part of a big log; find goes on in the rest of it, and shows the match.
void ReaderWindowTest::findReachesAllOfABigLog()
{
    QFETCH(bool, fromEnd);
    QFETCH(QString, text);
    QFETCH(bool, backward);
    QFETCH(QString, status);
    QFETCH(int, line);
    openIndexedLog();
    page()->setFocus();
    // Each row needs a known starting point, since whether a match counts as "Wrapped" depends on
    // where the cursor stood. Both keys work on the whole log, not on the part held.
    QTest::keyClick(page(), fromEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
    action("Find1")->trigger();
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    auto *findStatus = m_window->findChild<QLabel *>(QStringLiteral("FindStatus"));
    field->setText(text);
    action(backward ? "FindPrevious1" : "FindNext1")->trigger();
    if (line < 0) {
        QTRY_COMPARE_WITH_TIMEOUT(findStatus->text(), status, 60000);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(selectedText().toLower(), text.toLower(), 60000);
    QCOMPARE(findStatus->text(), status);
    QCOMPARE(page()->textCursor().block().text(), QStringLiteral("line %1").arg(line));
    // The match is on screen.
    const QRect shown = page()->cursorRect();
    QVERIFY(page()->viewport()->rect().contains(shown.center()));
}

// A selection made in a big log stays while the page shows other parts, and Ctrl+C copies it;
// Ctrl+A and Ctrl+C copy the whole log.
void ReaderWindowTest::selectingAndCopyingInABigLog()
{
    openIndexedLog();
    page()->setFocus();
    QTextCursor selection(page()->document()->findBlockByNumber(5));
    selection.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
    selection.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 3);
    page()->setTextCursor(selection);
    // Moves far enough for the page to show quite another part of the log, so the copy below
    // cannot rely on what is on screen.
    logScrollBar()->setValue(IndexedLines / 2);
    QCOMPARE(topLine(), QStringLiteral("line %1").arg(IndexedLines / 2));
    QTest::keyClick(page(), Qt::Key_C, Qt::ControlModifier);
    // Copied text has plain newlines between the lines. The selection read from the cursor further
    // down has U+2029 in the same places.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ne 5\nline 6\nline 7\nli"));
    logScrollBar()->setValue(0);
    QCOMPARE(selectedText(), QStringLiteral("ne 5\u2029line 6\u2029line 7\u2029li"));

    QTest::keyClick(page(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page(), Qt::Key_C, Qt::ControlModifier);
    const QString all = QGuiApplication::clipboard()->text();
    QVERIFY(all.startsWith(QLatin1String("line 0\nline 1\n")));
    QVERIFY(all.endsWith(QStringLiteral("\nline %1").arg(IndexedLines - 1)));
    // 20,000 lines have 19,999 newlines between them: none is lost, none is doubled, and there is
    // none after the last line.
    QCOMPARE(all.count(u'\n'), IndexedLines - 1);
    // The clipboard outlives the window, so the text of a whole log is not left in it for what
    // runs next.
    QGuiApplication::clipboard()->clear();
}

// A big log prints and exports whole, though the page holds only part of it.
void ReaderWindowTest::aBigLogPrintsWhole()
{
    m_window->setIndexedFrom(0);
    constexpr int Lines = 3000;
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog(Lines)));
    QVERIFY(logPage()->index());
    // If the page held all 3,000 paragraphs, printing them would prove nothing about the parts
    // that it does not hold.
    QVERIFY(page()->document()->blockCount() < Lines);
    const QString pdf = printToPdf();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isPrinting(), 120000);
    QVERIFY(m_dialogs->errors.isEmpty());
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    for (int line : {0, 1, Lines / 2, Lines - 1})
        QCOMPARE(text.count(QStringLiteral("line %1\n").arg(line)), 1);
}

// A big log that starts with a line of megabytes has no places to show it a part at a time: it is
// read whole, as a smaller log is, and shows whole.
void ReaderWindowTest::aBigLogOfHugeLinesIsReadWhole()
{
    m_window->setIndexedFrom(0);
    QByteArray words;
    for (int i = 0; words.size() < 1500000; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    openLog(writeFile(QStringLiteral("huge.cfl"), "{\\rtf1\\ansi\\pard " + words + "\\par\\pard short line\\par\n}"));
    // Having no index means that the page holds the log itself, so its own scroll bar is enough
    // and the one beside it stays hidden.
    QVERIFY(!logPage()->index());
    QVERIFY(!logScrollBar()->isVisible());
    // The short line stands behind the huge one, so once it is the last paragraph, everything
    // before it has come in too.
    QTRY_COMPARE_WITH_TIMEOUT(page()->document()->lastBlock().text(), QStringLiteral("short line"), 60000);
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aBigLogChangedOnDiskIsHandled_data()
{
    QTest::addColumn<bool>("inPlace"); // written over in place, not saved as a new file in its place
    QTest::newRow("saved as a new file in its place") << false;
    QTest::newRow("written over in place") << true;
}

// A log saved anew while open keeps showing what was opened, as a log read whole does; one
// written over in place no longer matches what was read of it, and is read again.
void ReaderWindowTest::aBigLogChangedOnDiskIsHandled()
{
    QFETCH(bool, inPlace);
    m_window->setIndexedFrom(0);
    constexpr int Lines = 3000;
    const QString path = writeFile(QStringLiteral("big.cfl"), bigLog(Lines));
    openLog(path);
    QTRY_VERIFY_WITH_TIMEOUT(logPage()->index()->isComplete(), 60000);
    QByteArray changed = bigLog(Lines);
    // Both words have the same length, so the file keeps its size and every line its place. Only
    // the content and the file's time tell that something changed.
    changed.replace("line ", "edit ");
    if (inPlace) {
        QFile file(path);
        // ReadWrite opens the file without emptying it, so the new bytes go over the old ones in
        // the same file, which the reader may still have open.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(changed), changed.size());
        file.close();
        // Another time, as a writer that takes more than a moment leaves it.
        QFile(path).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    } else {
        // QSaveFile writes to a temporary file and puts it in the place of the old one at
        // commit(). Whoever has the old file open goes on reading the old content, which is why
        // this row expects "line" and the other "edit".
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(changed);
        QVERIFY(file.commit());
    }
    page()->setFocus();
    // Asks for the end of the log while the page still holds its beginning, so the reader has to
    // go back to the file after the change.
    QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier);
    const QString last = QStringLiteral("%1 %2").arg(inPlace ? QStringLiteral("edit") : QStringLiteral("line")).arg(Lines - 1);
    QTRY_VERIFY(page()->toPlainText().contains(last));
    QCOMPARE(m_window->statusText(), fullName(path));
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aSecondOpenDuringALoadReplacesItAndFreesTheFirst()
{
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog()));
    // The spy has to be attached while the first document is still the page's own. After the
    // second open its count tells whether that document was deleted or merely taken off the page.
    QSignalSpy firstFreed(page()->document(), &QObject::destroyed);
    const QString second = writeFile(QStringLiteral("second.cfl"), SecondLog);
    openLog(second);
    // Checked with no wait: the first document has to be gone by the time the open returns, so
    // that two big logs are not held in memory together.
    QCOMPARE(firstFreed.count(), 1);
    const QString shown = page()->toPlainText();
    QVERIFY(shown.contains(QLatin1String("second log")));
    QVERIFY(!shown.contains(QLatin1String("line 0")));
    QCOMPARE(m_window->statusText(), fullName(second));
    // Nothing of the first log comes in afterwards.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(page()->toPlainText(), shown);

    // Each log opened frees the one before it.
    QSignalSpy secondFreed(page()->document(), &QObject::destroyed);
    openLog(second);
    QCOMPARE(secondFreed.count(), 1);
}

void ReaderWindowTest::closeDuringALoadStopsIt()
{
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog()));
    // Part of the log must have come in by now; otherwise the Close below would have no running
    // load to stop.
    QVERIFY(!page()->document()->isEmpty());
    action("Close1")->trigger();
    QVERIFY(page()->document()->isEmpty());
    // Twenty rounds of the event loop give a slice still on its way the chance to arrive. The page
    // must stay empty all the same.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(m_dialogs->errors.isEmpty());
}

// A paragraph of megabytes would stall a page that lays out a paragraph at a time: it shows in
// slices, and its text stays whole.
void ReaderWindowTest::aHugeLineShowsInSlices()
{
    QByteArray words;
    for (int i = 0; words.size() < 300000; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    openLog(writeFile(QStringLiteral("huge.cfl"),
                      "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue255;}\\pard\\cf1 " + words + "\\par\n}"));
    // characterCount() counts a separator for every paragraph. Taking off the number of paragraphs
    // leaves the characters of the text: one paragraph "abc" counts 4, and 4 - 1 is 3. The sum is
    // right only when the whole line has come in, however many slices it is held in.
    QTRY_COMPARE_WITH_TIMEOUT(page()->document()->characterCount() - page()->document()->blockCount(),
                              int(words.size()), 60000);
    // 300000 / 4096 is 73 in whole numbers, the least number of slices that can hold the line at
    // 4,096 characters each.
    QVERIFY(page()->document()->blockCount() >= 300000 / 4096);
    QString joined;
    for (QTextBlock block = page()->document()->firstBlock(); block.isValid(); block = block.next()) {
        // length() includes the paragraph's separator, so a full slice of 4,096 characters has the
        // length 4097.
        QVERIFY(block.length() <= 4097);
        joined += block.text();
    }
    // The slices put together give the line back letter for letter: cutting it neither drops the
    // spaces at the cuts nor adds anything.
    QCOMPARE(joined, QString::fromLatin1(words));
}

void ReaderWindowTest::toolButtonsRunTheirCommands()
{
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    m_dialogs->nextFile = path;
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    QCOMPARE(m_window->statusText(), fullName(path));
    QTest::mouseClick(button("ToolButton2"), Qt::LeftButton);
    // pdfPath is empty here, so the print dialog is counted and then cancelled. The count is all
    // that the button's click has to show.
    QCOMPARE(m_dialogs->printDialogs, 1);
    QTest::mouseClick(button("ToolButton3"), Qt::LeftButton);
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(page()->toPlainText().isEmpty());
}

void ReaderWindowTest::helpViewAndBack()
{
    enterHelpView();
    QVERIFY(helpage()->isVisible());
    QVERIFY(!page()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    // The disabled tool bar's buttons do not respond.
    m_dialogs->nextFile = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    // The fake notes every request that it answers, so an empty list says that the click on the
    // disabled button started no Open command.
    QVERIFY(m_dialogs->openFolders.isEmpty());
    // A click anywhere on the help page leads back.
    QTest::mouseClick(helpage()->viewport(), Qt::LeftButton, {}, QPoint(100, 200));
    QVERIFY(page()->isVisible());
    QVERIFY(!helpage()->isVisible());
    QVERIFY(toolBar()->isEnabled());
}

void ReaderWindowTest::keysLeaveTheHelpViewAsAClickDoes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Down scrolls and stays") << int(Qt::Key_Down) << false;
    QTest::newRow("a letter stays") << int(Qt::Key_A) << false;
}

void ReaderWindowTest::keysLeaveTheHelpViewAsAClickDoes()
{
    QFETCH(int, key);
    QFETCH(bool, leaves);
    m_window->activateWindow();
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    // The help page has the keys at once, with no click first.
    QTRY_VERIFY(helpage()->hasFocus());
    // The key goes to the widget that has the focus, as a real key would, and not to the help page
    // by name. A focus left elsewhere would therefore show as a failure.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // One of the two pages shows at a time, and the tool bar is enabled just when it is the log
    // page. The three checks hold the window to that for keys that leave and for keys that stay.
    QCOMPARE(page()->isVisible(), leaves);
    QCOMPARE(helpage()->isVisible(), !leaves);
    QCOMPARE(toolBar()->isEnabled(), leaves);
    if (leaves)
        QTRY_VERIFY(page()->hasFocus());
}

void ReaderWindowTest::everyMenuItemHasItsOwnUnderlinedLetter()
{
    QCOMPARE(menuBarMnemonicProblems(m_window->menuBar()), QStringList());
}

// Tool buttons take no focus: the keyboard reaches their commands through the menus. A button is
// named after its command ("Open log": File > Open).
void ReaderWindowTest::everyToolBarCommandIsAlsoInAMenu()
{
    const QStringList commands = menuCommandCaptions(m_window->menuBar());
    for (const char *name : {"ToolButton1", "ToolButton2", "ToolButton3"}) {
        const QString command = button(name)->accessibleName().section(u' ', 0, 0);
        QVERIFY2(commands.contains(command), name);
    }
}

void ReaderWindowTest::ctrlOInTheHelpViewLoadsTheHiddenPage()
{
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    m_dialogs->nextFile = path;
    // The shortcut belongs to the window's action and not to the button, so it still works while
    // the tool bar is disabled.
    QTest::keyClick(m_window, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(m_dialogs->openFolders.size(), 1);
    QCOMPARE(m_window->statusText(), fullName(path));
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
    QVERIFY(helpage()->isVisible());
    QVERIFY(!page()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    QTest::mouseClick(helpage()->viewport(), Qt::LeftButton);
    QVERIFY(page()->isVisible());
    QVERIFY(page()->toPlainText().contains(QLatin1String("hello")));
}

void ReaderWindowTest::f1InTheHelpViewChangesNothing()
{
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    // Scrolled to the end first: had the second F1 filled the help page again, its position would
    // go back to the top, and lines added twice would show in the block count.
    helpage()->verticalScrollBar()->setValue(helpage()->verticalScrollBar()->maximum());
    const int scrolled = helpage()->verticalScrollBar()->value();
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    QVERIFY(!page()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    QCOMPARE(helpage()->verticalScrollBar()->value(), scrolled);
    QCOMPARE(helpage()->document()->blockCount(), 33);
}

void ReaderWindowTest::printWithoutAPrinterShowsTheErrorBox()
{
    m_dialogs->hasPrinter = false;
    // A path is given although nothing may be printed. Had the print dialog been asked for in
    // spite of the missing printer, this file would appear and the last check would find it.
    m_dialogs->pdfPath = m_dir->filePath(QStringLiteral("never.pdf"));
    QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(m_dialogs->errors,
             QStringList{QStringLiteral("There is no default printer currently selected: no printer is installed on "
                                        "this computer. File > Export as PDF writes the log to a file that can be "
                                        "printed elsewhere.")});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
    QCOMPARE(m_dialogs->printDialogs, 0);
    QVERIFY(!QFile::exists(m_dialogs->pdfPath));
}

void ReaderWindowTest::cancellingPrintPrintsNothing()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    action("Print1")->trigger();
    // The dialog did come up; with no pdfPath it was cancelled. A cancel is not an error, so no
    // box may follow it.
    QCOMPARE(m_dialogs->printDialogs, 1);
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.pdf")}).isEmpty());
}

void ReaderWindowTest::printsTheLogWithItsColoursAndNoPageNumber()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    // Printing works on the page as it is, also while the help page shows.
    enterHelpView();
    const QString pdf = printToPdf();
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(QFile::exists(pdf));

    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    // pdfinfo sets its values in a column, so the spaces between label and value are part of what
    // is compared.
    QVERIFY(info.contains("Pages:           1"));
    QVERIFY2(info.contains("Title:           Confabo Conversation Log Reader"), info.constData());

    const bool showsColours = rtfReaderShowsColours();
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
    QVERIFY2(text.contains(QLatin1String("hello")), qPrintable(text));
    if (showsColours)
        QVERIFY2(text.contains(QLatin1String("Ann: hi")), qPrintable(text));
    // QTextDocument::print would have added a page number.
    for (const QString &line : text.split(u'\n'))
        QVERIFY2(line.trimmed() != QLatin1String("1"), qPrintable(text));

    if (!showsColours)
        QSKIP("the platform's RTF reader still shows the raw file; colours cannot be checked");
    const QString prefix = m_dir->filePath(QStringLiteral("sheet"));
    // With -singlefile, pdftoppm writes one image and adds no page number to its name, so the file
    // is the prefix with ".png".
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                                          QStringLiteral("-singlefile"), pdf, prefix});
    const QImage sheet(prefix + QStringLiteral(".png"));
    QVERIFY(!sheet.isNull());
    // Each colour has to show in more than ten pixels within the tolerance of countPixelsNear(),
    // enough to stand for printed text and not for a stray dot.
    for (const QColor &colour : {QColor(0, 128, 0), QColor(0, 0, 255), QColor(128, 128, 128)})
        QVERIFY2(countPixelsNear(sheet, colour) > 10, qPrintable(colour.name()));
}

void ReaderWindowTest::printsFromTheTopLeftOfThePrintableArea()
{
    openLog(writeFile(QStringLiteral("notes.cfl"), "Topleft word\n"));
    const QString pdf = printToPdf();
    const QString boxes = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    // With -bbox, pdftotext gives each word with its box in points, measured from the top left of
    // the sheet. The two captures are the left and the upper edge of the word.
    const QRegularExpression word(QString::fromLatin1(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>Topleft</word>)re"));
    const QRegularExpressionMatch match = word.match(boxes);
    QVERIFY2(match.hasMatch(), qPrintable(boxes));
    // The fake's printer leaves 15 mm (42.5 pt) on each side; the text adds no margin of its own.
    constexpr double printableLeft = 15 / 25.4 * 72;
    // The limits are in points. The left edge may be 4 off and the upper edge 8. The margin at the
    // top is 15 mm too, so one constant serves for both directions.
    QVERIFY2(qAbs(match.captured(1).toDouble() - printableLeft) < 4, qPrintable(match.captured(1)));
    QVERIFY2(qAbs(match.captured(2).toDouble() - printableLeft) < 8, qPrintable(match.captured(2)));
}

void ReaderWindowTest::printWithNothingOpenGivesOneBlankSheet()
{
    const QString pdf = printToPdf();
    QVERIFY(m_dialogs->errors.isEmpty());
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    // A log with no text still makes one sheet, so Print with nothing open gives a readable PDF
    // and not an empty file.
    QVERIFY2(info.contains("Pages:           1"), info.constData());
    const QByteArray text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.trimmed().isEmpty(), text.constData());
}

namespace {

// A log of numbered words "w<paragraph>_<word>", each once: as lines, as long paragraphs that wrap
// over sheet ends, or in sizes that change from line to line.
QByteArray numberedWords(const QString &shape)
{
    const QByteArray header = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
                              "{\\colortbl ;\\red0\\green0\\blue255;}";
    // A shape that ends in "lines" is written as plain text, with no RTF header, and its
    // paragraphs end in newlines. The other shapes are RTF.
    const bool lines = shape.endsWith(QLatin1String("lines"));
    QByteArray log = lines ? QByteArray() : header;
    // The number stands before the space: "201 lines" gives 201. The shape "lines" alone has none
    // and gets 150, as do the RTF shapes that set no number of their own below.
    int paragraphs = lines && shape != QLatin1String("lines") ? shape.section(u' ', 0, 0).toInt() : 150;
    int words = 6;
    if (shape == QLatin1String("paragraphs")) {
        paragraphs = 40;
        words = 70;
    } else if (shape == QLatin1String("many")) {
        paragraphs = 900;
    } else if (shape == QLatin1String("long line")) {
        paragraphs = 3;
        words = 3000;
    } else if (shape == QLatin1String("huge line")) {
        paragraphs = 1;
        words = 12000;
    }
    for (int paragraph = 1; paragraph <= paragraphs; ++paragraph) {
        // \fs counts in half points. The values run from 16 to 16 + 6 * 6 = 52, or 8 to 26 points,
        // and start again after seven paragraphs. Lines of changing height meet the end of a sheet
        // at changing places.
        if (shape == QLatin1String("sizes") || shape == QLatin1String("many"))
            log += "\\cf1\\fs" + QByteArray::number(16 + (paragraph % 7) * 6) + ' ';
        // Paragraphs 1, 2 and 3 are set right, left and centred, and so on in turn. Each one names
        // its own setting, because in RTF a setting would otherwise carry over to the next
        // paragraph.
        if (shape == QLatin1String("aligned"))
            log += paragraph % 3 == 0 ? "\\qc " : paragraph % 3 == 1 ? "\\qr " : "\\ql ";
        // Paragraph and word number together make each word unique, so a word lost or printed
        // twice can be told by counting.
        for (int word = 1; word <= words; ++word)
            log += 'w' + QByteArray::number(paragraph) + '_' + QByteArray::number(word) + ' ';
        log += lines ? "\n" : "\\par ";
    }
    if (!lines)
        log += '}';
    return log;
}

// How often each word of numberedWords() shows in a PDF's text.
QMap<QString, int> wordCounts(const QString &pdfText)
{
    QMap<QString, int> counts;
    // Also used on the log's own source to get the expected words: no control word there has the
    // form w, digits, underscore, digits, so the RTF around the words does not count.
    static const QRegularExpression word(QStringLiteral("\\bw\\d+_\\d+\\b"));
    for (QRegularExpressionMatchIterator it = word.globalMatch(pdfText); it.hasNext();)
        ++counts[it.next().captured()];
    return counts;
}

int pageCount(const QString &pdf)
{
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    // Without a match the capture is empty and toInt() gives 0, so a PDF that cannot be read fails
    // a test that asks for a number of sheets.
    return pages.match(QString::fromLatin1(info)).captured(1).toInt();
}

} // namespace

void ReaderWindowTest::aLongLogGoesOnOnNewSheets_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("plain lines") << QStringLiteral("lines");
    QTest::newRow("wrapped paragraphs") << QStringLiteral("paragraphs");
    QTest::newRow("changing sizes") << QStringLiteral("sizes");
}

// The line after each sheet's end was also drawn, clipped, at the foot of the sheet before: a
// PDF's text held it twice.
void ReaderWindowTest::aLongLogGoesOnOnNewSheets()
{
    QFETCH(QString, shape);
    const QByteArray log = numberedWords(shape);
    openLog(writeFile(QStringLiteral("long.cfl"), log));
    const QString pdf = printToPdf();
    // A log that fitted on one sheet would have no sheet end to check.
    QVERIFY(pageCount(pdf) >= 2);
    const QMap<QString, int> counts = wordCounts(QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})));
    const QMap<QString, int> expected = wordCounts(QString::fromLatin1(log));
    // As many different words in the PDF as in the log means that none was lost; the loop below
    // then rules out that one was printed twice.
    QCOMPARE(counts.size(), expected.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("%1 shows %2 times").arg(it.key()).arg(it.value())));
}

void ReaderWindowTest::exportWritesThePrintedPagesWithoutAPrinter()
{
    m_dialogs->hasPrinter = false;
    const QByteArray log = numberedWords(QStringLiteral("paragraphs"));
    const QString path = writeFile(QStringLiteral("long.cfl"), log);
    openLog(path);
    m_dialogs->exportAnswer = m_dir->filePath(QStringLiteral("exported.pdf"));
    action("ExportPdf1")->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(m_dialogs->exportRequests.size(), 1);
    // The proposal is made from the open log: its own folder, and its name with the extension
    // changed, so long.cfl gives long.pdf.
    QCOMPARE(m_dialogs->exportRequests.first(),
             std::make_pair(QFileInfo(path).absolutePath(), QStringLiteral("long.pdf")));
    const QString pdf = *m_dialogs->exportAnswer;
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains("Title:           Confabo Conversation Log Reader"), info.constData());
    QVERIFY(pageCount(pdf) >= 2);
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    const QMap<QString, int> counts = wordCounts(text);
    QCOMPARE(counts.size(), wordCounts(QString::fromLatin1(log)).size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    // The printed layout: no page numbers or anything else added.
    static const QRegularExpression other(QStringLiteral("[^\\sw\\d_]"));
    // The numbered words consist of "w", digits and underscores, with white space between them.
    // The pattern finds a character outside that set.
    QVERIFY2(!text.contains(other), qPrintable(text.left(200)));
}

namespace {

// Where each word lands on which sheet, from pdftotext's boxes.
QStringList wordBoxes(const QString &pdf)
{
    const QString boxes = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    QStringList words;
    int sheet = 0;
    // The words of a sheet follow their page element, so counting those elements gives the sheet
    // of each word, starting at 1. The whole line with its box is kept: two lists are equal only
    // if the words agree in order, sheet and position.
    for (const QString &line : boxes.split(u'\n')) {
        if (line.contains(QLatin1String("<page ")))
            ++sheet;
        else if (line.contains(QLatin1String("<word ")))
            words.append(QString::number(sheet) + u' ' + line.trimmed());
    }
    return words;
}

} // namespace

namespace {

// The whole log laid out at once on the printer's sheets, as it was printed before it was printed
// a batch at a time: one copy of the document, its slices joined, each line drawn where the
// paginated layout put it. (The printout then drew a line that the layout had moved to the next
// sheet at its old place, across the foot of the sheet before.)
void printAtOnce(const QTextDocument &document, const QString &pdf)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // Works on a copy, so that joining the slices and setting a page size does not touch the
    // document it was given.
    const std::unique_ptr<QTextDocument> copy(document.clone());
    ParagraphSlices::join(copy.get());
    // The layout has to measure its fonts for the printer. Without this it would use the screen's
    // resolution, and the lines would break elsewhere.
    copy->documentLayout()->setPaintDevice(&printer);
    // The printer's own margins already frame the sheet; the document's default margin would shift
    // the text within them.
    copy->setDocumentMargin(0);
    // Device pixels are the units in which the painter draws on this printer, so layout and
    // drawing use the same measure.
    const QSizeF sheet = printer.pageRect(QPrinter::DevicePixel).size();
    copy->setPageSize(sheet);
    const int sheets = qMax(1, copy->pageCount());
    QPainter painter(&printer);
    painter.setClipRect(QRectF(QPointF(0, 0), sheet));
    painter.setPen(Qt::black);
    int index = 0;
    for (QTextBlock block = copy->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        const QPointF origin = lines->position();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            // Tells the sheet from the line's place in the whole layout. The half pixel takes up
            // rounding: with sheets 1000 high, a line at 1999.6 gives 2000.1 / 1000, so sheet 2,
            // counted from 0, and not the foot of sheet 1.
            const int lineSheet = qMax(0, int(std::floor((origin.y() + line.y() + 0.5) / sheet.height())));
            // index is the sheet being drawn on and only goes up. The loop starts a new sheet for
            // every one up to the line's own, so a sheet with no line on it still comes out.
            for (; index < lineSheet; ++index)
                printer.newPage();
            // The layout counts down through all sheets, while the painter starts at the top of
            // each. On sheet 2, with sheets 1000 high, a line laid out at 2300 is drawn at 300.
            line.draw(&painter, origin - QPointF(0, index * sheet.height()));
        }
    }
    // Adds the sheets that the layout has after the last line drawn, so the number of sheets
    // agrees with pageCount().
    for (; index < sheets - 1; ++index)
        printer.newPage();
}

} // namespace

void ReaderWindowTest::printsTheSheetsThatLayingOutTheWholeLogGives_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("plain lines") << QStringLiteral("lines");
    QTest::newRow("wrapped paragraphs") << QStringLiteral("paragraphs");
    QTest::newRow("changing sizes") << QStringLiteral("sizes");
    QTest::newRow("aligned") << QStringLiteral("aligned");
    QTest::newRow("long lines held in slices") << QStringLiteral("long line");
    // A batch holds up to 200 paragraphs.
    QTest::newRow("one batch, full") << QStringLiteral("200 lines");
    // With batches of 200, a log of 201 lines leaves one paragraph to a second batch, and 401
    // lines leave one to a third. The seams between batches are thus compared with the layout of
    // the whole.
    QTest::newRow("one paragraph past a batch") << QStringLiteral("201 lines");
    QTest::newRow("two batches and one") << QStringLiteral("401 lines");
}

// Print lays out and draws a batch of paragraphs at a time; the sheets are those of laying out
// the whole log at once, word for word and place for place.
void ReaderWindowTest::printsTheSheetsThatLayingOutTheWholeLogGives()
{
    QFETCH(QString, shape);
    openLog(writeFile(QStringLiteral("long.cfl"), numberedWords(shape)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isPrinting(), 60000);
    // The log has three paragraphs, so more than three blocks on the page mean that long ones are
    // held in slices. Without that, this row would not test the joining of slices for print.
    if (shape == QLatin1String("long line"))
        QVERIFY(page()->document()->blockCount() > 3);
    const QString printed = printToPdf();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isPrinting(), 120000);
    QVERIFY(m_dialogs->errors.isEmpty());
    const QString reference = m_dir->filePath(QStringLiteral("reference.pdf"));
    // The reference is made from the very document that the page shows, so the two PDFs differ
    // only in how they were laid out.
    printAtOnce(*page()->document(), reference);
    const QStringList expected = wordBoxes(reference);
    // runTool() gives nothing when a tool fails, and two empty lists would be equal. The smallest
    // log here has 150 lines of 6 words, 900 in all, so more than 100 must be found.
    QVERIFY(expected.size() > 100);
    QCOMPARE(pageCount(printed), pageCount(reference));
    QCOMPARE(wordBoxes(printed), expected);
}

namespace {

// Whether a PDF has been written to its end.
bool pdfComplete(const QString &pdf)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        return false;
    // A PDF closes with the marker %%EOF. Five characters and a line end fit in the last 8 bytes,
    // so the marker there means that the writer has finished.
    file.seek(file.size() - 8);
    return file.readAll().contains("%%EOF");
}

} // namespace

void ReaderWindowTest::aLongParagraphUpToTheLimitPrintsWhole_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("whole");
    QTest::newRow("at the limit") << int(LogPrinter::WholeParagraph) << true;
    QTest::newRow("just past") << int(LogPrinter::WholeParagraph) + 1 << false;
}

// A paragraph held in slices is laid out whole up to WholeParagraph characters (slice ends
// counted), exactly as the whole log would be; past that a slice at a time, every word still
// printed once.
void ReaderWindowTest::aLongParagraphUpToTheLimitPrintsWhole()
{
    QFETCH(int, length);
    QFETCH(bool, whole);
    QString words;
    // The words stop a little short of the wanted length. The rest is filled up below, where the
    // separators of the slices are counted as well.
    for (int word = 1; words.size() < length - 400; ++word)
        words += QStringLiteral("w1_%1 ").arg(word);
    std::unique_ptr<QTextDocument> document;
    // The length wanted includes a separator for every slice, and how many slices there are
    // depends on where the text is cut. So the filling is found by trial: the document is built
    // anew with one more "x" each time until it is long enough.
    for (int pad = 0; pad < 400; ++pad) {
        document = std::make_unique<QTextDocument>();
        document->setDefaultFont(page()->document()->defaultFont());
        ParagraphSlices::Inserter inserter{QTextCursor(document.get())};
        inserter.insert(words + QString(pad, u'x'), QTextCharFormat());
        if (document->characterCount() >= length)
            break;
    }
    // One more "x" can also bring one more slice, which would step over the length. The test is
    // only about the edge if the length is met exactly.
    QCOMPARE(document->characterCount(), length);
    QVERIFY(document->blockCount() > 10);

    const QString pdf = m_dir->filePath(QStringLiteral("printed.pdf"));
    {
        // The writer completes the file when it is destroyed, so it lives in a block of its own
        // that ends before the PDF is read. The LogPrinter, declared after it, is destroyed first,
        // while the writer it was given still exists.
        QPdfWriter writer(pdf);
        // QPrinter in HighResolution mode uses 1200 dots an inch for PDF. The reference is made
        // that way, and lines break alike only when both are measured at the same resolution.
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        LogPrinter printer(*document, &writer, writer.pageLayout().paintRectPixels(writer.resolution()).size());
        // step() is called until it reports the end of the job. Without a time limit it need not
        // stop for a window, as there is none to keep answering here.
        while (!printer.step(QDeadlineTimer(QDeadlineTimer::Forever))) {
        }
    }
    const QString reference = m_dir->filePath(QStringLiteral("reference.pdf"));
    printAtOnce(*document, reference);
    const QStringList printed = wordBoxes(pdf);
    if (whole) {
        QCOMPARE(printed, wordBoxes(reference));
        return;
    }
    // Past the limit the line breaks at slice ends may differ from those of the whole paragraph,
    // so places are not compared. Every word must still be there just as often as in the text.
    QCOMPARE(wordCounts(QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}))),
             wordCounts(words));
}

void ReaderWindowTest::noLineIsCutAtTheFootOfASheet_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("plain lines") << QStringLiteral("lines");
    QTest::newRow("changing sizes") << QStringLiteral("sizes");
    QTest::newRow("many lines") << QStringLiteral("many");
    // Over 100,000 characters: laid out a slice at a time.
    QTest::newRow("a huge line") << QStringLiteral("huge line");
}

// A line that did not fit at the foot of a sheet was drawn there all the same, across the foot,
// and the next sheet began with a gap: on paper the line was cut away.
void ReaderWindowTest::noLineIsCutAtTheFootOfASheet()
{
    QFETCH(QString, shape);
    openLog(writeFile(QStringLiteral("long.cfl"), numberedWords(shape)));
    const QString pdf = printToPdf();
    QTRY_VERIFY_WITH_TIMEOUT(pdfComplete(pdf), 60000);
    // With at least three sheets there are at least two ends of a sheet where a line could be cut.
    QVERIFY(pageCount(pdf) >= 3);
    // The fake's printer: A4 (841.89 pt high) with 15 mm (42.52 pt) margins.
    constexpr double top = 15 / 25.4 * 72;
    // 15 mm is 15 / 25.4 * 72 = 42.52 points, so the text must lie between 42.52 and 841.89 -
    // 42.52 = 799.37 points from the top of the sheet.
    constexpr double bottom = 841.89 - top;
    // Captures the upper edge, the lower edge and the word. Only the heights matter here; the
    // right edge is matched on the way and not kept.
    static const QRegularExpression box(QStringLiteral("yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"([\\d.]+)\">(w\\d+_\\d+)<"));
    const QStringList words = wordBoxes(pdf);
    // One box for each word of the log: a line drawn at the foot of one sheet and again at the top
    // of the next would give more boxes than there are words.
    QCOMPARE(words.size(), wordCounts(QString::fromLatin1(numberedWords(shape))).size());
    for (const QString &word : words) {
        const QRegularExpressionMatch match = box.match(word);
        QVERIFY2(match.hasMatch(), qPrintable(word));
        // Half a point is allowed at either end of the sheet for rounding in the boxes.
        QVERIFY2(match.captured(1).toDouble() >= top - 0.5, qPrintable(word));
        QVERIFY2(match.captured(2).toDouble() <= bottom + 0.5, qPrintable(word));
    }
}

void ReaderWindowTest::printingABigLogGoesOnWhileTheWindowAnswers_data()
{
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<bool>("whileLoading"); // printed before the log has come in whole
    QTest::newRow("print") << false << false;
    QTest::newRow("export") << true << false;
    QTest::newRow("print while the log loads") << false << true;
}

// Print and Export laid out and drew the whole log in one go: a big log froze the window for
// as long as it took, and took memory many times the log's.
void ReaderWindowTest::printingABigLogGoesOnWhileTheWindowAnswers()
{
    QFETCH(bool, exporting);
    QFETCH(bool, whileLoading);
    constexpr int Lines = 20000;
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog(Lines)));
    // This log is loaded whole, a slice at a time. Right after Open the page holds fewer blocks
    // than the log has lines, which is the state that the loading row needs; the other rows wait
    // until all have come in.
    if (whileLoading)
        QVERIFY(page()->document()->blockCount() < Lines);
    else
        QTRY_COMPARE_WITH_TIMEOUT(page()->document()->blockCount(), Lines, 60000);
    const QString pdf = m_dir->filePath(QStringLiteral("big.pdf"));
    if (exporting) {
        m_dialogs->exportAnswer = pdf;
        action("ExportPdf1")->trigger();
    } else {
        m_dialogs->pdfPath = pdf;
        action("Print1")->trigger();
    }
    // The command has returned; the job goes on, a slice at a time, with the loop running.
    QVERIFY(!pdfComplete(pdf));
    // The QPointer turns null when the dialog is deleted, and the wait for its going relies on
    // that. A plain pointer would be left pointing at freed memory.
    const QPointer<QProgressDialog> progress = m_window->findChild<QProgressDialog *>(QStringLiteral("PrintProgress"));
    QVERIFY(progress);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->windowModality(), Qt::WindowModal);
    QVERIFY(progress->labelText().startsWith(exporting ? QLatin1String("Exporting sheet ") : QLatin1String("Printing sheet ")));
    bool answered = false;
    // A timer of 0 ms fires only when the event loop runs. That it fires while isPrinting() is
    // still true shows that the job gives the loop its turns.
    QTimer::singleShot(0, this, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    QVERIFY(m_window->isPrinting());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isPrinting(), 240000);
    // The dialog goes once the job has ended.
    QTRY_VERIFY(!progress);
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(pdfComplete(pdf));
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    // The first and the last line are both there once, so a job begun before the log had come in
    // whole still printed all of it.
    QCOMPARE(text.count(QStringLiteral("line %1\n").arg(Lines - 1)), 1);
    QCOMPARE(text.count(QStringLiteral("line 0\n")), 1);
}

void ReaderWindowTest::cancellingABigPrintStopsIt_data()
{
    QTest::addColumn<bool>("exporting");
    QTest::newRow("print") << false;
    QTest::newRow("export") << true;
}

void ReaderWindowTest::cancellingABigPrintStopsIt()
{
    QFETCH(bool, exporting);
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog(20000)));
    const QString pdf = m_dir->filePath(QStringLiteral("big.pdf"));
    if (exporting) {
        m_dialogs->exportAnswer = pdf;
        action("ExportPdf1")->trigger();
    } else {
        m_dialogs->pdfPath = pdf;
        action("Print1")->trigger();
    }
    auto *progress = m_window->findChild<QProgressDialog *>(QStringLiteral("PrintProgress"));
    QVERIFY(progress);
    QVERIFY(m_window->isPrinting());
    // The dialog's button is looked up by type, as it has no name of its own here; the caption
    // check makes sure that it is the one meant.
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!m_window->isPrinting());
    // A cancel by the user is not a failure, so no error box may come up.
    QVERIFY(m_dialogs->errors.isEmpty());
    // An export that was not finished leaves no half a file behind.
    if (exporting)
        QVERIFY(!QFile::exists(pdf));
    // The window goes on: the log is still there and prints again.
    QVERIFY(!page()->document()->isEmpty());
    action("Close1")->trigger();
    QVERIFY(page()->document()->isEmpty());
}

void ReaderWindowTest::outputRefusesPipesAndDevices_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("exporting");
    QTest::newRow("export to a pipe") << QStringLiteral("pipe") << true;
    QTest::newRow("export to a device") << QStringLiteral("/dev/null") << true;
    QTest::newRow("export to a folder") << QStringLiteral("folder") << true;
    QTest::newRow("print to a pipe") << QStringLiteral("pipe") << false;
    QTest::newRow("print to a device") << QStringLiteral("/dev/null") << false;
}

// Export onto a pipe waited for good until someone read it; onto a device it wrote a PDF there.
void ReaderWindowTest::outputRefusesPipesAndDevices()
{
    QFETCH(QString, target);
    QFETCH(bool, exporting);
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    QString path = target;
    // A pipe and a folder are made in the test's folder under a name that looks like any other
    // PDF, so only the kind of file can give them away. The device row uses its path as it is.
    if (target == QLatin1String("pipe")) {
        path = m_dir->filePath(QStringLiteral("out.pdf"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (target == QLatin1String("folder")) {
        path = m_dir->filePath(QStringLiteral("out.pdf"));
        QVERIFY(QDir().mkdir(path));
    }
    if (exporting) {
        m_dialogs->exportAnswer = path;
        action("ExportPdf1")->trigger();
    } else {
        m_dialogs->pdfPath = path;
        action("Print1")->trigger();
    }
    QCOMPARE(m_dialogs->errors,
             QStringList{QStringLiteral("Cannot create file %1. It is not a file that a PDF can be written to.").arg(fullName(path))});
    QVERIFY(!m_window->isPrinting());
    QFileInfo left(path);
    // The target must still be what it was. A regular file here would mean that the pipe or the
    // folder had been replaced by a PDF.
    QVERIFY(!left.isFile());
}

void ReaderWindowTest::exportLaysOutAsPrintDoes()
{
    openLog(writeFile(QStringLiteral("long.cfl"), numberedWords(QStringLiteral("sizes"))));
    // A printer with its own page size and margins, as an export gets.
    m_dialogs->defaultPage = true;
    const QString printed = printToPdf();
    m_dialogs->exportAnswer = m_dir->filePath(QStringLiteral("exported.pdf"));
    action("ExportPdf1")->trigger();
    QVERIFY(m_dialogs->errors.isEmpty());
    const QStringList printedWords = wordBoxes(printed);
    // 150 paragraphs of 6 words are 900 boxes. Without this check, two PDFs that both gave no
    // words would pass as equal.
    QVERIFY(printedWords.size() > 100);
    QCOMPARE(wordBoxes(*m_dialogs->exportAnswer), printedWords);
}

void ReaderWindowTest::realExportDialogProposesAPdfBesideTheLog()
{
    const QString log = writeFile(QStringLiteral("talk.cfl"), ThreeColourLog);
    openLog(log);
    // The log is opened first, while the faked dialog can still give its path. From here on the
    // window has the real dialogs.
    m_window->setDialogs(std::make_unique<QtReaderDialogs>());
    QString objectName;
    QString folder;
    QString suffix;
    QStringList selected;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        objectName = dialog->objectName();
        folder = dialog->directory().absolutePath();
        suffix = dialog->defaultSuffix();
        // Read before another name is selected, as this is the file that the dialog proposed by
        // itself.
        selected = dialog->selectedFiles();
        // Given without an extension, so that the dialog has to add its default one: "chosen" must
        // end up as chosen.pdf.
        dialog->selectFile(QStringLiteral("chosen"));
        static_cast<QDialog *>(dialog)->accept();
    });
    poll.start(0);
    action("ExportPdf1")->trigger();
    QCOMPARE(objectName, QStringLiteral("ExportDialog"));
    QCOMPARE(folder, QFileInfo(log).absolutePath());
    QCOMPARE(suffix, QStringLiteral("pdf"));
    QCOMPARE(selected, QStringList{m_dir->filePath(QStringLiteral("talk.pdf"))});
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("chosen.pdf"))));
}

void ReaderWindowTest::cancellingExportWritesNothing()
{
    action("ExportPdf1")->trigger();
    QCOMPARE(m_dialogs->exportRequests.size(), 1);
    // With no log open the dialog proposes the documents folder.
    QCOMPARE(m_dialogs->exportRequests.first().second, QStringLiteral("Conversation log.pdf"));
    QVERIFY(m_dialogs->errors.isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.pdf")}).isEmpty());
}

void ReaderWindowTest::exportToAFolderThatCannotBeWrittenShowsTheErrorBox()
{
    // The folder in this path is not created, so the file cannot be either.
    const QString target = m_dir->filePath(QStringLiteral("no-such-folder/out.pdf"));
    m_dialogs->exportAnswer = target;
    action("ExportPdf1")->trigger();
    QCOMPARE(m_dialogs->errors.size(), 1);
    // Only the first sentence is compared; it names the file, and what the message says after it
    // is left open.
    QVERIFY2(m_dialogs->errors.first().startsWith(QStringLiteral("Cannot create file %1.").arg(fullName(target))),
             qPrintable(m_dialogs->errors.first()));
    QVERIFY(!QFile::exists(target));
}

void ReaderWindowTest::findBarOpensUnderThePage()
{
    QWidget *bar = m_window->findChild<QWidget *>(QStringLiteral("FindBar"));
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    QVERIFY(bar && field);
    QVERIFY(!bar->isVisible());
    // Edit comes between File and Help.
    QStringList menus;
    for (QAction *menu : m_window->menuBar()->actions())
        menus.append(menu->text());
    // The captions are compared with their "&", so the order of the menus and their underlined
    // letters are both checked.
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&Help"}));
    QCOMPARE(action("Find1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    QCOMPARE(action("FindNext1")->shortcut(), QKeySequence(Qt::Key_F3));
    QCOMPARE(action("FindPrevious1")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    QTest::keyClick(m_window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(field->hasFocus());
    // The bar's upper edge is not above the page's lower edge, so it takes room below the text and
    // does not cover any of it.
    QVERIFY(bar->geometry().top() >= page()->geometry().bottom());
    QVERIFY(!bar->accessibleName().isEmpty());
    QVERIFY(!field->accessibleName().isEmpty());
}

void ReaderWindowTest::findFindsAsYouTypeAndGoesOnWithReturnAndF3()
{
    openLog(writeFile(QStringLiteral("find.cfl"), "Ann: hello\nBob: hi ann\nnothing\nANN again\n"));
    QTest::keyClick(m_window, Qt::Key_F, Qt::ControlModifier);
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("an"));
    QCOMPARE(selectedText(), QStringLiteral("An"));
    QTest::keyClick(field, Qt::Key_N);
    // Case is ignored, and the match grows where it is.
    QCOMPARE(selectedText(), QStringLiteral("Ann"));
    // A search that went on from the end of "An" would have come to the "ann" in the second line.
    // Staying at position 0 shows that another letter typed looks again from where the match
    // begins.
    QCOMPARE(page()->textCursor().selectionStart(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selectedText(), QStringLiteral("ann"));
    QTest::keyClick(field, Qt::Key_F3);
    QCOMPARE(selectedText(), QStringLiteral("ANN"));
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selectedText(), QStringLiteral("ann"));
    QCOMPARE(page()->textCursor().block().text(), QStringLiteral("Bob: hi ann"));
    // F3 also works from the page.
    page()->setFocus();
    QTest::keyClick(m_window, Qt::Key_F3);
    QCOMPARE(selectedText(), QStringLiteral("ANN"));
}

void ReaderWindowTest::findSaysNotFoundAndWrapped()
{
    // Counting each line end as one character, "one" stands at 0, "two" at 4 and the second "one"
    // at 8. The positions below are these.
    openLog(writeFile(QStringLiteral("find.cfl"), "one\ntwo\none more\n"));
    action("Find1")->trigger();
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("FindStatus"));
    QTest::keyClicks(field, QStringLiteral("three"));
    QCOMPARE(status->text(), QStringLiteral("Not found"));
    field->clear();
    // With the cursor at the start, the first "one" is found without going round, so the status
    // has to stay empty.
    page()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(field, QStringLiteral("one"));
    QCOMPARE(status->text(), QString());
    QCOMPARE(page()->textCursor().selectionStart(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(page()->textCursor().selectionStart(), 8);
    QCOMPARE(status->text(), QString());
    QTest::keyClick(field, Qt::Key_Return);
    // From the match at 8 there is none further on, so the search goes round the end to 0 and says
    // so.
    QCOMPARE(page()->textCursor().selectionStart(), 0);
    QCOMPARE(status->text(), QStringLiteral("Wrapped"));
    // Backwards from the match at 0 there is nothing before it, so the search goes round the start
    // to the one at 8.
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(page()->textCursor().selectionStart(), 8);
    QCOMPARE(status->text(), QStringLiteral("Wrapped"));
}

void ReaderWindowTest::findMatchesAcrossTheSlicesOfALongLine_data()
{
    // In the first row the slice ends behind the space between "tail" and "end": 4086 letters, a
    // space, "tail" and a space make 4092 characters. "end" then begins the next slice, and the
    // text searched for lies across the cut.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("needle");
    // A slice ends after the last space in its last stretch, else at 4,096 characters.
    QTest::newRow("cut at a space") << QByteArray(QByteArray(4086, 'a') + " tail end" + QByteArray(200, 'x'))
                                    << QStringLiteral("tail end");
    // Without a space the cut falls at 4,096 characters, that is 4093 times "k" and then "nee".
    // The needle begins with the last "k", at 4092, and goes on in the next slice with "dle".
    QTest::newRow("cut inside a word") << QByteArray(QByteArray(4093, 'k') + "needle" + QByteArray(200, 'z'))
                                       << QStringLiteral("kneedle");
    QTest::newRow("over two cuts") << QByteArray(QByteArray(4093, 'q') + QByteArray(4096, 'w') + "qwerty")
                                   << QStringLiteral("q") + QString(4096, u'w') + QStringLiteral("q");
}

// A long line is held in slices, which the finder read as separate lines: text over the end of a
// slice was "Not found".
void ReaderWindowTest::findMatchesAcrossTheSlicesOfALongLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, needle);
    openLog(writeFile(QStringLiteral("long.cfl"), "{\\rtf1\\ansi short line\\par\n" + line + "\\par\n}"));
    QTRY_VERIFY(!page()->document()->isEmpty());
    QVERIFY(page()->document()->blockCount() > 2);
    action("Find1")->trigger();
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    // Only the first 40 characters are typed, a key at a time; the whole needle is then set at
    // once, since one of them is over 4,000 characters long.
    QTest::keyClicks(field, needle.left(40));
    field->setText(needle);
    QTest::keyClick(field, Qt::Key_Return);
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("FindStatus"));
    // Typing has already brought the selection to the only match. Return looks on from there,
    // finds no other and comes round to the same place, so "Wrapped" is right although the match
    // stands where it was.
    QCOMPARE(status->text(), QStringLiteral("Wrapped"));
    const QTextCursor selection = page()->textCursor();
    const int start = QString::fromLatin1(line).indexOf(needle, 0, Qt::CaseInsensitive);
    // The short line is the first block, so the long one begins at the second. In all rows the
    // match starts in the first slice of the long line, with no separator before it, so its
    // distance from here equals the index in the text.
    const int lineStart = page()->document()->firstBlock().next().position();
    QCOMPARE(selection.selectionStart() - lineStart, start);
    // The selection runs over the slice ends, one position each.
    QString selected = selection.selectedText();
    // The selection reads a separator at every slice end it crosses. Without them it is the text
    // that was looked for.
    selected.remove(QChar::ParagraphSeparator);
    QCOMPARE(selected.compare(needle, Qt::CaseInsensitive), 0);
    // Selected positions include the slice ends, so the selection is longer than the needle. That
    // it is longer shows that a cut really lay inside the match.
    QVERIFY(selection.selectionEnd() - selection.selectionStart() > needle.size());
    // Backwards too, and text only up to a slice end still ends there.
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(page()->textCursor().selectionStart() - lineStart, start);
    field->setText(QStringLiteral("short line"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(page()->textCursor().selectedText(), QStringLiteral("short line"));
}

// Text not loaded yet was "Not found".
void ReaderWindowTest::findDuringALoadSaysStillLoading()
{
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog()));
    // The search has to come while the log is still being read; with a finished index the answer
    // would rightly be another one.
    QVERIFY(!logPage()->index()->isComplete());
    action("Find1")->trigger();
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("FindStatus"));
    const QString last = QStringLiteral("line %1").arg(BigLogLines - 1);
    field->setText(last);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(status->text(), QStringLiteral("Still loading"));
    QTRY_VERIFY_WITH_TIMEOUT(logPage()->index()->isComplete(), 120000);
    QTest::keyClick(field, Qt::Key_Return);
    // The same text, not found a moment ago, is found once the log is complete, so the earlier
    // answer was only for the time being.
    QTRY_COMPARE(page()->textCursor().selectedText(), last);
    field->setText(QStringLiteral("nowhere"));
    QTest::keyClick(field, Qt::Key_Return);
    // With the whole log read, a text that is not there gets the final answer instead of "Still
    // loading".
    QTRY_COMPARE(status->text(), QStringLiteral("Not found"));
}

void ReaderWindowTest::escapeClosesTheFindBar()
{
    openLog(writeFile(QStringLiteral("find.cfl"), "one\ntwo\n"));
    action("Find1")->trigger();
    QWidget *bar = m_window->findChild<QWidget *>(QStringLiteral("FindBar"));
    auto *field = m_window->findChild<QLineEdit *>(QStringLiteral("FindText"));
    QTest::keyClicks(field, QStringLiteral("two"));
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QTRY_VERIFY(page()->hasFocus());
    // Also with the focus on one of the bar's buttons.
    action("Find1")->trigger();
    // The bar's buttons can have the focus as well. Escape then goes to the button first, and it
    // has to close the bar from there too.
    auto *next = bar->findChild<QWidget *>(QStringLiteral("FindNext"));
    next->setFocus();
    QTRY_VERIFY(next->hasFocus());
    QTest::keyClick(next, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    // F3 with the bar closed goes on with the same text, and shows the bar again.
    page()->moveCursor(QTextCursor::Start);
    QTest::keyClick(m_window, Qt::Key_F3);
    QVERIFY(bar->isVisible());
    // "two" begins at 4, behind "one" and its line end. It is found although the field was not
    // touched again: the text outlived the closing of the bar.
    QCOMPARE(page()->textCursor().selectionStart(), 4);
    // The match stays selected in the page, which has the focus again.
    QCOMPARE(selectedText(), QStringLiteral("two"));
    QTRY_VERIFY(page()->hasFocus());
}

void ReaderWindowTest::webSiteOpensTheMakersHomePage()
{
    QList<ShellRequest> requests;
    // The interceptor gets the request in place of the system, so no browser starts. It holds a
    // reference to this test's list, and cleanup() removes it.
    ShellStarter::setInterceptor([&requests](const ShellRequest &request) { requests.append(request); });
    action("Website1")->trigger();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().kind, ShellRequest::Kind::Url);
    QCOMPARE(requests.first().file, QLatin1String(ReaderSettings::WebSiteAddress));
}

void ReaderWindowTest::aboutBoxShowsItsTexts()
{
    QString product;
    QString version;
    bool shownModal = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<TReaderAboutBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        // Compares the box itself, not just its type: the window has to show the one given to it
        // with setAboutBox() and not make another.
        shownModal = box == m_aboutBox;
        product = box->findChild<QLabel *>(QStringLiteral("ProductName"))->text();
        version = box->findChild<QLabel *>(QStringLiteral("Version"))->text();
        // The click on OK ends the modal box. Without it trigger() below would not return, and the
        // test would hang.
        QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("OKButton")), Qt::LeftButton);
    });
    poll.start(0);
    action("About1")->trigger();
    QVERIFY(shownModal);
    QCOMPARE(product, QStringLiteral("Confabo Conversation Log Reader"));
    QCOMPARE(version, QStringLiteral("Version 0.9.1. Build 3"));
    QVERIFY(!m_aboutBox->isVisible());
}

void ReaderWindowTest::anErrorOfNoKnownKindShowsAnEmptyBox()
{
    // Whatever a handler throws stays inside the window: nothing reaches the event loop.
    m_dialogs->throwFromOpen = true;
    action("Open1")->trigger();
    // An int carries no message, so the box has no text, but it still comes up once and under the
    // usual caption.
    QCOMPARE(m_dialogs->errors, QStringList{QString()});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
}

void ReaderWindowTest::errorBoxText_data()
{
    // The rows follow one rule: a full stop is added when the code of the last character is above
    // that of the full stop, 46. Space (32) and comma (44) lie below it and are left alone; slash
    // (47), digits, the question mark (63) and letters get one. An empty text stays empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QStringLiteral("Failed to Load Stream") << QStringLiteral("Failed to Load Stream.");
    QTest::newRow("full stop") << QStringLiteral("Done.") << QStringLiteral("Done.");
    QTest::newRow("comma, below the full stop") << QStringLiteral("a,") << QStringLiteral("a,");
    QTest::newRow("space") << QStringLiteral("a ") << QStringLiteral("a ");
    QTest::newRow("slash, just above") << QStringLiteral("/x/") << QStringLiteral("/x/.");
    QTest::newRow("digit") << QStringLiteral("error 5") << QStringLiteral("error 5.");
    QTest::newRow("question mark") << QStringLiteral("why?") << QStringLiteral("why?.");
    QTest::newRow("empty") << QString() << QString();
}

void ReaderWindowTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The :: is needed: inside the class, errorBoxText means this test method, which hides the
    // function of the same name.
    QCOMPARE(::errorBoxText(message), shown);
}

QTEST_MAIN(ReaderWindowTest)
#include "tst_readerwindow.moc"
