// The log reader's window: opening, closing and printing logs, the help view, its keys and errors.
#include "aboutunit.h"
#include "conversationpage.h"
#include "errorboxtext.h"
#include "readerdialogs.h"
#include "readersettings.h"
#include "readerunit.h"
#include "rtfreader.h"
#include "shellstarter.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <optional>

namespace {

// A log as the chat program saves it: one green, one blue and one grey line.
const QByteArray ThreeColourLog =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
    "{\\colortbl ;\\red0\\green128\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;}"
    "\\f0\\fs20\\cf1 hello\\par\\cf2 Ann: hi\\par\\cf3 note\\par}";

const QByteArray SecondLog =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
    "{\\colortbl ;\\red0\\green0\\blue255;}\\f0\\fs20\\cf1 Bob: second log\\par}";

const QString Caption = QStringLiteral("Confabo Conversation Log Reader");
const QString ErrorCaption = QStringLiteral("Conversation Log Reader");

// Answers the reader's dialogs for the tests and prints to a PDF file.
class FakeReaderDialogs : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *, const QString &folder) override
    {
        openFolders.append(folder);
        if (throwFromOpen)
            throw 42;
        return nextFile;
    }
    bool printerAvailable() override { return hasPrinter; }
    std::unique_ptr<QPrinter> choosePrinter(QWidget *) override
    {
        ++printDialogs;
        if (pdfPath.isEmpty())
            return nullptr;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdfPath);
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        return printer;
    }
    void error(QWidget *, const QString &caption, const QString &text) override
    {
        errorCaptions.append(caption);
        errors.append(text);
    }

    std::optional<QString> nextFile;  // nullopt: the user cancels
    bool throwFromOpen = false;
    bool hasPrinter = true;
    QString pdfPath;                  // empty: the user cancels the print dialog
    QStringList openFolders;
    int printDialogs = 0;
    QStringList errors;
    QStringList errorCaptions;
};

// Runs a poppler tool and returns what it printed.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

int countPixelsNear(const QImage &image, const QColor &colour)
{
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
    return !document.toPlainText().contains(QLatin1String("\\rtf1"));
}

// A log as the chat program writes it, big enough to come in over several slices.
constexpr int BigLogLines = 300000;
QByteArray bigLog()
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}"
                     "{\\colortbl;\\red0\\green128\\blue0;\\red0\\green0\\blue255;}\n";
    for (int i = 0; i < BigLogLines; ++i)
        rtf += "\\pard\\plain\\f0\\fs20\\cf" + QByteArray::number(1 + i % 2) + " line " + QByteArray::number(i) + "\\par\n";
    return rtf + "}\n";
}

} // namespace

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
    void aFileThatCannotBeOpenedKeepsTheEarlierLog_data();
    void aFileThatCannotBeOpenedKeepsTheEarlierLog();
    void plainTextOpensInThePageFont();
    void openDialogStartsInTheProgramFolderEveryTime();
    void realOpenDialogOffersLogsFromTheProgramFolder();
    void closeEmptiesPageAndStatus();
    void aBigLogComesInSlicesAndEndsComplete();
    void aSecondOpenDuringALoadReplacesItAndFreesTheFirst();
    void closeDuringALoadStopsIt();
    void aHugeLineShowsInSlices();
    void toolButtonsRunTheirCommands();
    void helpViewAndBack();
    void ctrlOInTheHelpViewLoadsTheHiddenPage();
    void f1InTheHelpViewChangesNothing();
    void printWithoutAPrinterShowsTheErrorBox();
    void cancellingPrintPrintsNothing();
    void printsTheLogWithItsColoursAndNoPageNumber();
    void printsFromTheTopLeftOfThePrintableArea();
    void printWithNothingOpenGivesOneBlankSheet();
    void aLongLogGoesOnOnNewSheets();
    void webSiteOpensTheMakersHomePage();
    void aboutBoxShowsItsTexts();
    void anErrorOfNoKnownKindShowsAnEmptyBox();
    void errorBoxText_data();
    void errorBoxText();

private:
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QPlainTextEdit *helpage() const { return m_window->findChild<QPlainTextEdit *>(QStringLiteral("Helpage")); }
    QToolBar *toolBar() const { return m_window->findChild<QToolBar *>(QStringLiteral("ToolBar")); }
    QLabel *statusPanel() const { return m_window->findChild<QLabel *>(QStringLiteral("StatusPanel")); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QToolButton *button(const char *name) const { return m_window->findChild<QToolButton *>(QLatin1String(name)); }

    QString writeFile(const QString &name, const QByteArray &content) const;
    QString fullName(const QString &path) const { return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()); }
    void openLog(const QString &path);
    void enterHelpView();
    QString printToPdf();

    QTemporaryDir *m_dir = nullptr;
    Treaderform *m_window = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    FakeReaderDialogs *m_dialogs = nullptr;
};

void ReaderWindowTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_window = new Treaderform;
    m_aboutBox = new TAboutBox(m_window);
    m_window->setAboutBox(m_aboutBox);
    auto dialogs = std::make_unique<FakeReaderDialogs>();
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->show();
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void ReaderWindowTest::cleanup()
{
    ShellStarter::setInterceptor({});
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

QString ReaderWindowTest::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

void ReaderWindowTest::openLog(const QString &path)
{
    m_dialogs->nextFile = path;
    action("Open1")->trigger();
}

void ReaderWindowTest::enterHelpView()
{
    action("Reader1")->trigger();
}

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
    for (const char *name : {"MainMenu", "ToolBar", "StatusBar", "Page", "File1", "ImageList", "ToolButton1",
                             "ToolButton2", "ToolButton3", "Open1", "Print1", "Close1", "Help1", "Reader1",
                             "Website1", "N2", "Exit1", "Helpage", "About1"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ReaderWindowTest::everyNamedPartExists()
{
    QFETCH(QString, name);
    QVERIFY2(m_window->findChild<QObject *>(name), qPrintable(name));
}

void ReaderWindowTest::helpPageHoldsItsLines()
{
    const QStringList lines = helpage()->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 23);
    QCOMPARE(helpage()->document()->blockCount(), 23);
    const QMap<int, QString> fixed{
        {1, QStringLiteral("Conversation Log Reader Help - click this page to exit help.")},
        {6, QStringLiteral("The format of the conversation, including text colours, is displayed just as it was orginally saved.")},
        {8, QStringLiteral("As a conversation log is just that, there are no facilities for editing saved conversations.")},
        {10, QStringLiteral("To open a conversation log, select File | Open, click the Open button on the toolbar, or press ")},
        {11, QStringLiteral("Ctrl-O.")},
        {13, QStringLiteral("To print a conversation log, select File | Print, click the Print button on the toolbar, or press Ctrl-P.")},
        {15, QStringLiteral("To close a conversation log, select File | Close, or click the Close button on the toolbar.")},
        {19, QStringLiteral("You may also access this help page at any time by pressing F1.")},
        {21, QStringLiteral("To close help and return to your orginal window, click once anywhere in this window.")},
    };
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        QCOMPARE(lines.at(it.key() - 1), it.value());
    for (int empty : {2, 5, 7, 9, 12, 14, 16, 18, 20, 22})
        QVERIFY2(lines.at(empty - 1).isEmpty(), qPrintable(QString::number(empty)));
    QVERIFY(lines.at(2).endsWith(u' '));
    QVERIFY(lines.at(3).contains(QLatin1String("Confabo")));
    const QString maker = QLatin1String(ReaderSettings::MakerName);
    QVERIFY(lines.at(16).contains(maker));
    QVERIFY(lines.at(22).contains(maker));
}

void ReaderWindowTest::controlsWithoutTextHaveSpokenNames()
{
    QCOMPARE(page()->accessibleName(), QStringLiteral("Conversation log"));
    QCOMPARE(helpage()->accessibleName(), QStringLiteral("Help"));
    QCOMPARE(statusPanel()->accessibleName(), QStringLiteral("Status"));
    const QList<std::pair<const char *, QString>> buttons{{"ToolButton1", QStringLiteral("Open log")},
                                                         {"ToolButton2", QStringLiteral("Print log")},
                                                         {"ToolButton3", QStringLiteral("Close log")}};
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
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), colour);
        block = block.next();
    }
}

void ReaderWindowTest::aSecondLogReplacesAllOfTheFirst()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    const QString second = m_dir->filePath(QStringLiteral("other/second.cfl"));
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
    const QString before = page()->toHtml();
    enterHelpView();
    m_dialogs->nextFile.reset();
    action("Open1")->trigger();
    QCOMPARE(m_dialogs->openFolders.size(), 2);
    QCOMPARE(page()->toHtml(), before);
    QCOMPARE(m_window->statusText(), fullName(path));
    QVERIFY(helpage()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aFileThatCannotBeOpenedKeepsTheEarlierLog_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << QStringLiteral("missing.cfl");
    QTest::newRow("folder") << QStringLiteral("folder.cfl");
}

void ReaderWindowTest::aFileThatCannotBeOpenedKeepsTheEarlierLog()
{
    QFETCH(QString, name);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.cfl")));
    const QString earlier = writeFile(QStringLiteral("earlier.cfl"), ThreeColourLog);
    openLog(earlier);
    const QString before = page()->toHtml();
    const QString bad = m_dir->filePath(name);
    openLog(bad);
    QCOMPARE(m_dialogs->errors, QStringList{QStringLiteral("Cannot open file %1.").arg(fullName(bad))});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
    QCOMPARE(page()->toHtml(), before);
    QCOMPARE(m_window->statusText(), fullName(earlier));
    QCOMPARE(m_window->windowTitle(), Caption);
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
    QCOMPARE(m_dialogs->openFolders, QStringList(3, programFolder));
}

void ReaderWindowTest::realOpenDialogOffersLogsFromTheProgramFolder()
{
    m_window->setDialogs(std::make_unique<QtReaderDialogs>());
    const QString path = writeFile(QStringLiteral("picked.cfl"), SecondLog);
    QString folder;
    QStringList filters;
    QString suffix;
    QString objectName;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        objectName = dialog->objectName();
        folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    poll.start(0);
    action("Open1")->trigger();
    QCOMPARE(objectName, QStringLiteral("OpenDialog"));
    QCOMPARE(folder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(filters, QStringList{QStringLiteral("Confabo Logs (*.cfl)")});
    QCOMPARE(suffix, QStringLiteral("cfl"));
    QVERIFY(page()->toPlainText().contains(QLatin1String("second log")));
    QCOMPARE(m_window->statusText(), fullName(path));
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
    // The start shows at once, under the log's name; the rest follows while the window answers.
    QVERIFY(page()->document()->blockCount() > 1);
    QVERIFY(page()->document()->blockCount() < BigLogLines);
    QCOMPARE(page()->document()->firstBlock().text(), QStringLiteral("line 0"));
    QCOMPARE(m_window->statusText(), fullName(path));
    QTRY_COMPARE_WITH_TIMEOUT(page()->document()->blockCount(), BigLogLines, 120000);
    QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("line %1").arg(BigLogLines - 1));
    const QTextBlock secondLast = page()->document()->lastBlock().previous();
    QCOMPARE(secondLast.text(), QStringLiteral("line %1").arg(BigLogLines - 2));
    QCOMPARE(secondLast.begin().fragment().charFormat().foreground().color(), QColor(0, 128, 0));
    QCOMPARE(page()->document()->lastBlock().begin().fragment().charFormat().foreground().color(),
             QColor(0, 0, 255));
    QVERIFY(m_dialogs->errors.isEmpty());
}

void ReaderWindowTest::aSecondOpenDuringALoadReplacesItAndFreesTheFirst()
{
    openLog(writeFile(QStringLiteral("big.cfl"), bigLog()));
    QSignalSpy firstFreed(page()->document(), &QObject::destroyed);
    const QString second = writeFile(QStringLiteral("second.cfl"), SecondLog);
    openLog(second);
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
    QVERIFY(!page()->document()->isEmpty());
    action("Close1")->trigger();
    QVERIFY(page()->document()->isEmpty());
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
    QTRY_COMPARE_WITH_TIMEOUT(page()->document()->characterCount() - page()->document()->blockCount(),
                              int(words.size()), 60000);
    QVERIFY(page()->document()->blockCount() >= 300000 / 4096);
    QString joined;
    for (QTextBlock block = page()->document()->firstBlock(); block.isValid(); block = block.next()) {
        QVERIFY(block.length() <= 4097);
        joined += block.text();
    }
    QCOMPARE(joined, QString::fromLatin1(words));
}

void ReaderWindowTest::toolButtonsRunTheirCommands()
{
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    m_dialogs->nextFile = path;
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    QCOMPARE(m_window->statusText(), fullName(path));
    QTest::mouseClick(button("ToolButton2"), Qt::LeftButton);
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
    QVERIFY(m_dialogs->openFolders.isEmpty());
    // A click anywhere on the help page leads back.
    QTest::mouseClick(helpage()->viewport(), Qt::LeftButton, {}, QPoint(100, 200));
    QVERIFY(page()->isVisible());
    QVERIFY(!helpage()->isVisible());
    QVERIFY(toolBar()->isEnabled());
}

void ReaderWindowTest::ctrlOInTheHelpViewLoadsTheHiddenPage()
{
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    const QString path = writeFile(QStringLiteral("first.cfl"), ThreeColourLog);
    m_dialogs->nextFile = path;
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
    helpage()->verticalScrollBar()->setValue(helpage()->verticalScrollBar()->maximum());
    const int scrolled = helpage()->verticalScrollBar()->value();
    QTest::keyClick(m_window, Qt::Key_F1);
    QVERIFY(helpage()->isVisible());
    QVERIFY(!page()->isVisible());
    QVERIFY(!toolBar()->isEnabled());
    QCOMPARE(helpage()->verticalScrollBar()->value(), scrolled);
    QCOMPARE(helpage()->document()->blockCount(), 23);
}

void ReaderWindowTest::printWithoutAPrinterShowsTheErrorBox()
{
    m_dialogs->hasPrinter = false;
    m_dialogs->pdfPath = m_dir->filePath(QStringLiteral("never.pdf"));
    QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(m_dialogs->errors, QStringList{QStringLiteral("There is no default printer currently selected.")});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
    QCOMPARE(m_dialogs->printDialogs, 0);
    QVERIFY(!QFile::exists(m_dialogs->pdfPath));
}

void ReaderWindowTest::cancellingPrintPrintsNothing()
{
    openLog(writeFile(QStringLiteral("first.cfl"), ThreeColourLog));
    action("Print1")->trigger();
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
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                                          QStringLiteral("-singlefile"), pdf, prefix});
    const QImage sheet(prefix + QStringLiteral(".png"));
    QVERIFY(!sheet.isNull());
    for (const QColor &colour : {QColor(0, 128, 0), QColor(0, 0, 255), QColor(128, 128, 128)})
        QVERIFY2(countPixelsNear(sheet, colour) > 10, qPrintable(colour.name()));
}

void ReaderWindowTest::printsFromTheTopLeftOfThePrintableArea()
{
    openLog(writeFile(QStringLiteral("notes.cfl"), "Topleft word\n"));
    const QString pdf = printToPdf();
    const QString boxes = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    const QRegularExpression word(QString::fromLatin1(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>Topleft</word>)re"));
    const QRegularExpressionMatch match = word.match(boxes);
    QVERIFY2(match.hasMatch(), qPrintable(boxes));
    // The fake's printer leaves 15 mm (42.5 pt) on each side; the text adds no margin of its own.
    constexpr double printableLeft = 15 / 25.4 * 72;
    QVERIFY2(qAbs(match.captured(1).toDouble() - printableLeft) < 4, qPrintable(match.captured(1)));
    QVERIFY2(qAbs(match.captured(2).toDouble() - printableLeft) < 8, qPrintable(match.captured(2)));
}

void ReaderWindowTest::printWithNothingOpenGivesOneBlankSheet()
{
    const QString pdf = printToPdf();
    QVERIFY(m_dialogs->errors.isEmpty());
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains("Pages:           1"), info.constData());
    const QByteArray text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.trimmed().isEmpty(), text.constData());
}

void ReaderWindowTest::aLongLogGoesOnOnNewSheets()
{
    QByteArray lines;
    for (int line = 1; line <= 150; ++line)
        lines += "line number " + QByteArray::number(line) + '\n';
    openLog(writeFile(QStringLiteral("long.cfl"), lines));
    const QString pdf = printToPdf();
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpression pages(QString::fromLatin1(R"re(Pages:\s+(\d+))re"));
    const int sheets = pages.match(QString::fromLatin1(info)).captured(1).toInt();
    QVERIFY2(sheets >= 2, info.constData());
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    // Every line reaches paper exactly once: none lost or doubled at a sheet's edge.
    for (int line = 1; line <= 150; ++line) {
        const QRegularExpression exact(QStringLiteral("^line number %1$").arg(line), QRegularExpression::MultilineOption);
        QCOMPARE(text.count(exact), 1);
    }
}

void ReaderWindowTest::webSiteOpensTheMakersHomePage()
{
    QList<ShellRequest> requests;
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
        auto *box = qobject_cast<TAboutBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        shownModal = box == m_aboutBox;
        product = box->findChild<QLabel *>(QStringLiteral("ProductName"))->text();
        version = box->findChild<QLabel *>(QStringLiteral("Version"))->text();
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
    QCOMPARE(m_dialogs->errors, QStringList{QString()});
    QCOMPARE(m_dialogs->errorCaptions, QStringList{ErrorCaption});
}

void ReaderWindowTest::errorBoxText_data()
{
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
    QCOMPARE(::errorBoxText(message), shown);
}

QTEST_MAIN(ReaderWindowTest)
#include "tst_readerwindow.moc"
