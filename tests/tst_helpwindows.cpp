// The Help menu: the help window and its data file, the About box, the web page and the display
// of the computer's addresses.
#include "aboutunit.h"
#include "cfabounit.h"
#include "fakedialogs.h"
#include "helpunit.h"
#include "productsettings.h"
#include "shellstarter.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

namespace {

const QStringList Headings = {
    QStringLiteral("Overview."),
    QStringLiteral("How does it work?"),
    QStringLiteral("Planning a conversation over the Internet."),
    QStringLiteral("Hosting a conversation."),
    QStringLiteral("Joining a conversation."),
    QStringLiteral("Reaching each other through Tor."),
    QStringLiteral("Sending and receiving messages."),
    QStringLiteral("Saving and reading conversations."),
    QStringLiteral("Internal character set."),
};

QString printableAscii()
{
    QString characters;
    for (char16_t code = 0x21; code <= 0x7E; ++code)
        characters.append(QChar(code));
    return characters;
}

} // namespace

class HelpWindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void builtInTextHoldsItsSectionsInOrder();
    void builtInTextListsTheCharacterSet();
    void builtInTextDescribesTheProgramAsItIs_data();
    void builtInTextDescribesTheProgramAsItIs();
    void missingFileAddsTheNoteAtTheEnd();
    void rtfFileReplacesTheBuiltInText();
    void changedFileIsShownAtTheNextOpening();
    void plainTextFileIsShownAsPlainText();
    void unreadableFileIsReportedAndThePageKept();
    void helpDataFileIsFoundInTheProgramFolder();
    void helpWithTheWindowOpenOnlyRaisesIt_data();
    void helpWithTheWindowOpenOnlyRaisesIt();
    void closingTheHelpWindowOnlyHidesIt();
    void aboutBoxShowsItsTextsAtEachShowing();
    void webSiteOpensTheProductPage();
    void myIpStartsTheSystemsTool_data();
    void myIpStartsTheSystemsTool();
    void myIpElsewhereListsTheAddresses();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();

private:
    Thelpform *helpForm() const { return m_helpForm; }
    QTextEdit *helpage() const { return m_helpForm->findChild<QTextEdit *>(QStringLiteral("Helpage")); }
    QStringList pageLines() const { return helpage()->toPlainText().split(QLatin1Char('\n')); }
    void writeHelpData(const QByteArray &data);
    QString helpDataPath() const { return QDir(m_folder->path()).filePath(QStringLiteral("127982071.dat")); }

    Tcfaboform *m_window = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    Thelpform *m_helpForm = nullptr;
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_errors;
    QList<ShellRequest> m_requests;
};

void HelpWindowsTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_window = new Tcfaboform;
    m_window->setDialogs(std::make_unique<FakeDialogs>());
    m_aboutBox = new TAboutBox(m_window);
    m_helpForm = new Thelpform(m_window);
    m_helpForm->setProgramFolder(m_folder->path());
    m_helpForm->setErrorBox([this](QWidget *, const QString &text) { m_errors.append(text); });
    m_window->setCompanionWindows(m_aboutBox, m_helpForm);
    ShellStarter::setInterceptor([this](const ShellRequest &request) { m_requests.append(request); });
}

void HelpWindowsTest::cleanup()
{
    ShellStarter::setInterceptor({});
    delete m_window;
    m_window = nullptr;
    m_folder.reset();
    m_errors.clear();
    m_requests.clear();
}

void HelpWindowsTest::writeHelpData(const QByteArray &data)
{
    QFile file(helpDataPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

void HelpWindowsTest::builtInTextHoldsItsSectionsInOrder()
{
    // A lost or reordered section, or a text without its empty last line, shows here.
    const QStringList lines = pageLines();
    QCOMPARE(lines.first(), QStringLiteral("Confabo 121 Help."));
    // Each heading stands on a line of its own, after an empty line and before one.
    qsizetype from = 0;
    for (const QString &heading : Headings) {
        const qsizetype at = lines.indexOf(heading, from);
        QVERIFY2(at > 0, qPrintable(heading));
        QVERIFY2(lines.at(at - 1).isEmpty() && lines.at(at + 1).isEmpty(), qPrintable(heading));
        QVERIFY(!lines.at(at + 2).isEmpty());
        from = at + 1;
    }
    QVERIFY(lines.last().isEmpty());
    QVERIFY(!lines.at(lines.size() - 2).isEmpty());
    // The closing paragraph names the support address.
    const QString closing = lines.mid(lines.lastIndexOf(QString(), lines.size() - 2)).join(QLatin1Char(' '));
    QVERIFY2(closing.contains(QString::fromUtf8(ProductSettings::SupportEmail)), qPrintable(closing));
    QVERIFY(lines.size() >= 100);
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 100, qPrintable(line));
    QVERIFY(!helpage()->toPlainText().contains(Thelpform::missingFileNote()));
}

void HelpWindowsTest::builtInTextDescribesTheProgramAsItIs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    // The commands and keys as the program has them, and its notes as it writes them.
    for (const char *said :
         {"Verify the peer", "Ctrl+K", "Codes match", "Codes differ", "Remember as", "Remembered peers",
          "Forget removes the chosen peer after you confirm it", "Ctrl+L", "Ctrl+X, Ctrl+C and Ctrl+V cut",
          "Settings > Show times", "Private lines in notifications", "Save...", "Decline", "Alt+V",
          "Private conversation: its verification code is in the status bar, not on this page. Read it to "
          "your peer by voice (Settings > Verify the peer, Ctrl+K); if the codes differ, someone may be between you",
          "Not confirmed by the peer (they may still have arrived): ...",
          "To talk, one of you chooses Settings > Listen, the other Settings > Connect",
          "it opens the log you saved last", "asks first: Save keeps the conversation", "remembers your settings"})
        QTest::newRow(said) << QString::fromUtf8(said) << true;
    // What the program no longer does or says.
    for (const char *gone : {"Not delivered", "Read this code to your peer: 4729", "Ctrl+X clears",
                             "keeps no settings", "Clear chat\" (Ctrl+X)"})
        QTest::newRow(gone) << QString::fromUtf8(gone) << false;
}

void HelpWindowsTest::builtInTextDescribesTheProgramAsItIs()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    // Paragraphs are wrapped: a quote may go on in the next line.
    const QString help = helpage()->toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' '));
    QCOMPARE(help.contains(text), present);
}

void HelpWindowsTest::builtInTextListsTheCharacterSet()
{
    // The listing holds < > & and backslash: it is inserted as text, never read as markup.
    const QStringList lines = pageLines();
    const qsizetype ascii = lines.indexOf(printableAscii());
    QVERIFY(ascii > lines.indexOf(QStringLiteral("Internal character set.")));
    QCOMPARE(lines.at(ascii + 1), QString::fromUtf8("€ £ Ä Å Ö à ä å ç è é ì ò ö ù"));
}

void HelpWindowsTest::missingFileAddsTheNoteAtTheEnd()
{
    // Without the data file the built-in text must stay, with the note as its last line.
    const QString builtIn = helpage()->toPlainText();
    helpForm()->show();
    QCOMPARE(pageLines().last(), Thelpform::missingFileNote());
    QCOMPARE(helpage()->toPlainText(), builtIn + QLatin1Char('\n') + Thelpform::missingFileNote());

    // Showings pile up no further notes: the page already ends with one.
    helpForm()->hide();
    helpForm()->show();
    QCOMPARE(helpage()->toPlainText(), builtIn + QLatin1Char('\n') + Thelpform::missingFileNote());
    QVERIFY(m_errors.isEmpty());
}

void HelpWindowsTest::rtfFileReplacesTheBuiltInText()
{
    // The file's RTF must be read, not shown as source, and must replace the built-in text.
    writeHelpData("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\b Setup help}\\par Read me \\'e9t\\'e9.\\par}");
    helpForm()->show();
    const QString text = helpage()->toPlainText();
    QVERIFY2(text.startsWith(QString::fromUtf8("Setup help\nRead me été.")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Overview.")));
    QVERIFY(!text.contains(QStringLiteral("\\rtf")));
    QVERIFY(!text.contains(Thelpform::missingFileNote()));
    QVERIFY(m_errors.isEmpty());
}

void HelpWindowsTest::changedFileIsShownAtTheNextOpening()
{
    // A page filled once at start-up would keep showing the first edition.
    writeHelpData("First edition of the help.");
    helpForm()->show();
    QCOMPARE(helpage()->toPlainText(), QStringLiteral("First edition of the help."));
    helpForm()->close();
    writeHelpData("Second edition of the help.");
    helpForm()->show();
    QCOMPARE(helpage()->toPlainText(), QStringLiteral("Second edition of the help."));

    // A file that went away leaves the last content shown, with the note after it.
    QVERIFY(QFile::remove(helpDataPath()));
    helpForm()->close();
    helpForm()->show();
    QCOMPARE(pageLines(), QStringList({QStringLiteral("Second edition of the help."), Thelpform::missingFileNote()}));
}

void HelpWindowsTest::plainTextFileIsShownAsPlainText()
{
    // A file that is not RTF must be shown as it is, never read as markup.
    const QString text = QStringLiteral("Plain <b>help</b> &amp; more\nSecond line {\\b not rtf}");
    writeHelpData(text.toUtf8());
    helpForm()->show();
    QCOMPARE(helpage()->toPlainText(), text);
    QVERIFY(!helpage()->document()->begin().charFormat().font().bold());
    QVERIFY(m_errors.isEmpty());
}

void HelpWindowsTest::unreadableFileIsReportedAndThePageKept()
{
    // A folder of that name exists but cannot be read as a file.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("127982071.dat")));
    const QString before = helpage()->toPlainText();
    helpForm()->show();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QDir::toNativeSeparators(helpDataPath())), qPrintable(m_errors.first()));
    QVERIFY2(m_errors.first().contains(QStringLiteral(": ")) && !m_errors.first().endsWith(QStringLiteral(": ")),
             qPrintable(m_errors.first()));
    QCOMPARE(helpage()->toPlainText(), before);
}

void HelpWindowsTest::helpDataFileIsFoundInTheProgramFolder()
{
    // Without a folder of its own the window looks beside its program, not in the current folder.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(Thelpform::helpDataFileName());
    QVERIFY(!QFileInfo::exists(path));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Help found beside the program.");
    }
    const auto removeFile = qScopeGuard([&path] { QFile::remove(path); });
    QVERIFY(QDir::setCurrent(m_folder->path()));
    Thelpform beside;
    beside.show();
    QCOMPARE(beside.findChild<QTextEdit *>(QStringLiteral("Helpage"))->toPlainText(),
             QStringLiteral("Help found beside the program."));
}

void HelpWindowsTest::helpWithTheWindowOpenOnlyRaisesIt_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("menu") << false;
    QTest::newRow("F1") << true;
}

void HelpWindowsTest::helpWithTheWindowOpenOnlyRaisesIt()
{
    // A help command on an open window must neither reload the page nor add to it.
    QFETCH(bool, byKey);
    writeHelpData("Help as it was opened.");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->Confabo1Click();
    QVERIFY(helpForm()->isVisible());
    QCOMPARE(helpage()->toPlainText(), QStringLiteral("Help as it was opened."));

    writeHelpData("Help changed meanwhile.");
    if (byKey) {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keyClick(m_window, Qt::Key_F1);
    } else {
        m_window->findChild<QAction *>(QStringLiteral("Confabo1"))->trigger();
    }
    QVERIFY(helpForm()->isVisible());
    QTRY_VERIFY(helpForm()->isActiveWindow());
    QCOMPARE(helpage()->toPlainText(), QStringLiteral("Help as it was opened."));
}

void HelpWindowsTest::closingTheHelpWindowOnlyHidesIt()
{
    // A help window deleted on close would leave the Help menu with a dangling window.
    QPointer<Thelpform> form = helpForm();
    form->show();
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form);
    QVERIFY(!form->isVisible());
    QCOMPARE(pageLines().last(), Thelpform::missingFileNote());
}

void HelpWindowsTest::aboutBoxShowsItsTextsAtEachShowing()
{
    // Texts set only once would be lost when a showing changed them.
    QStringList seen;
    auto readAndClose = [this, &seen] {
        QVERIFY(m_aboutBox->isVisible());
        QCOMPARE(m_aboutBox->size(), QSize(298, 213));
        QStringList texts;
        for (const char *name : {"ProductName", "Version", "Copyright", "Comments"})
            texts << m_aboutBox->findChild<QLabel *>(QLatin1String(name))->text();
        seen << texts.join(QLatin1Char('|'));
        // Blank them, so that the next showing must set them again.
        for (const char *name : {"ProductName", "Version", "Copyright", "Comments"})
            m_aboutBox->findChild<QLabel *>(QLatin1String(name))->clear();
        auto *ok = m_aboutBox->findChild<QPushButton *>(QStringLiteral("OKButton"));
        QVERIFY(ok->isDefault());
        ok->click();
    };
    for (int showing = 0; showing < 2; ++showing) {
        QTimer::singleShot(0, m_aboutBox, readAndClose);
        m_window->About1Click();
        QVERIFY(!m_aboutBox->isVisible());
        QCOMPARE(m_aboutBox->result(), int(QDialog::Accepted));
    }
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), seen.at(1));
    const QStringList texts = seen.first().split(QLatin1Char('|'));
    QCOMPARE(texts.at(0), QStringLiteral("Confabo 121"));
    QCOMPARE(texts.at(1), QStringLiteral("Version 1.0.2. Build 13"));
    QVERIFY(texts.at(2).contains(QString::fromUtf8(ProductSettings::MakerName)));
    QVERIFY(texts.at(3).contains(QString::fromUtf8(ProductSettings::MakerSite)));
    QVERIFY(texts.at(3).contains(QString::fromUtf8(ProductSettings::SupportEmail)));
}

void HelpWindowsTest::webSiteOpensTheProductPage()
{
    // The product page comes from the build's settings, with its fixed path.
    m_window->Website1Click();
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().kind, ShellRequest::Kind::Url);
    QCOMPARE(m_requests.first().file, QString::fromUtf8(ProductSettings::ProductPage));
    QCOMPARE(QUrl(m_requests.first().file).path(), QStringLiteral("/confabo121.htm"));
}

void HelpWindowsTest::myIpStartsTheSystemsTool_data()
{
    QTest::addColumn<int>("majorVersion");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("Windows 95/NT 4") << 4 << QStringLiteral("winipcfg.exe") << QStringList();
    QTest::newRow("Windows 2000") << 5 << QStringLiteral("cmd.exe") << QStringList({"/k", "ipconfig.exe"});
    QTest::newRow("Windows 10") << 10 << QStringLiteral("cmd.exe") << QStringList({"/k", "ipconfig.exe"});
}

void HelpWindowsTest::myIpStartsTheSystemsTool()
{
    // The tool depends on the Windows version: winipcfg before 5, cmd /k ipconfig from 5 on.
    QFETCH(int, majorVersion);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    m_window->setWindowsMajorVersion(majorVersion);
    m_window->MyIP1Click();
    QCOMPARE(m_requests.size(), 1);
    const ShellRequest expected{ShellRequest::Kind::Program, program, arguments, QString()};
    QCOMPARE(m_requests.first(), expected);
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("AddressWindow")));
}

void HelpWindowsTest::myIpElsewhereListsTheAddresses()
{
    // Away from Windows no shell tool is started; our own window lists the addresses instead.
    m_window->setWindowsMajorVersion(0);
    m_window->MyIP1Click();
    QVERIFY(m_requests.isEmpty());
    auto *addresses = m_window->findChild<QPlainTextEdit *>(QStringLiteral("AddressWindow"));
    QVERIFY(addresses);
    QVERIFY(addresses->isVisible());
    QVERIFY(addresses->isWindow());
    QVERIFY(addresses->isReadOnly());
    QCOMPARE(addresses->windowTitle(), QStringLiteral("My IP address"));
    const QStringList lines = addresses->toPlainText().split(QLatin1Char('\n'));
    const auto loopback = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.endsWith(QStringLiteral(": 127.0.0.1 (loopback)"));
    });
    QVERIFY2(loopback != lines.cend(), qPrintable(lines.join(QLatin1Char('\n'))));

    // Asked again, the same window comes back, even after it was closed.
    addresses->close();
    m_window->MyIP1Click();
    QCOMPARE(m_window->findChildren<QPlainTextEdit *>(QStringLiteral("AddressWindow")).size(), 1);
    QVERIFY(addresses->isVisible());
}

void HelpWindowsTest::escapeClosesTheWindow_data()
{
    QTest::addColumn<bool>("help");
    QTest::newRow("help window") << true;
    QTest::newRow("My IP address") << false;
}

// Escape closes each, wherever in it the focus is; closing only hides it.
void HelpWindowsTest::escapeClosesTheWindow()
{
    QFETCH(bool, help);
    m_window->show();
    m_window->setWindowsMajorVersion(0);
    if (help)
        m_window->Confabo1Click();
    else
        m_window->MyIP1Click();
    QWidget *window = help ? static_cast<QWidget *>(helpForm())
                           : m_window->findChild<QPlainTextEdit *>(QStringLiteral("AddressWindow"));
    QVERIFY(window && window->isVisible());
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    QWidget *focus = help ? static_cast<QWidget *>(helpage()) : window;
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    if (!help)
        QCOMPARE(m_window->findChildren<QPlainTextEdit *>(QStringLiteral("AddressWindow")).size(), 1);
}

QTEST_MAIN(HelpWindowsTest)
#include "tst_helpwindows.moc"
