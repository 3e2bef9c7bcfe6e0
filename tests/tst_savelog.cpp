#include "cfabounit.h"
#include "fakedialogs.h"
#include "pagewriter.h"
#include "rtfwriter.h"
#include "shellstarter.h"
#include "userdialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString Caption = QStringLiteral("Confabo 121");

QTextEdit *pageOf(Tcfaboform &window)
{
    return window.findChild<QTextEdit *>(QStringLiteral("Page"));
}

void trigger(Tcfaboform &window, const char *command)
{
    QAction *action = window.findChild<QAction *>(QLatin1String(command));
    QVERIFY2(action, command);
    action->trigger();
}

QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

void writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void addSampleLines(QTextEdit *page)
{
    AppendLine(page, QStringLiteral("Connected to: 127.0.0.1"), LineColour::Note);
    AppendLine(page, QStringLiteral("Bob: caf\u00e9 for \u20ac3? {yes} \\o/"), LineColour::Peer);
    AppendLine(page, QStringLiteral("sure"), LineColour::Own);
}

// Runs a check on the next modal window once it is showing (the dialogs run their own loop).
void whenModal(std::function<void(QWidget *)> check, int triesLeft = 500)
{
    QTimer::singleShot(triesLeft == 500 ? 0 : 10, [check = std::move(check), triesLeft]() mutable {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            check(modal);
        } else if (triesLeft > 0) {
            whenModal(std::move(check), triesLeft - 1);
        }
    });
}

// Undoes a write protection before the temporary folder is removed.
class Protection
{
public:
    explicit Protection(const QString &folder) : m_folder(folder) {}
    ~Protection()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // True when a new file can no longer be created in the folder, whoever runs the test.
    bool apply()
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        if (::geteuid() == 0) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_folder}) == 0;
        }
        QFile probe(QDir(m_folder).filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString m_folder;
    bool m_immutable = false;
};

// Limits the size of any file this process writes, as a full disk would stop a write midway.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace

class SaveLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void proposesTheDatedNameInTheProgramFolder_data();
    void proposesTheDatedNameInTheProgramFolder();
    void cancellingWritesNothing();
    void savesThePageWhereChosen_data();
    void savesThePageWhereChosen();
    void failedSaveShowsTheErrorAndKeepsTheEarlierLog_data();
    void failedSaveShowsTheErrorAndKeepsTheEarlierLog();
    void clearChatEmptiesThePage_data();
    void clearChatEmptiesThePage();
    void readLogsStartsTheReaderFromTheProgramFolder();
    void readLogsWithoutAReaderDoesNothingVisible();
    void realSaveDialogAsksBeforeReplacing();
    void errorBoxShowsAFolderNamedAsMarkupAsTyped();

private:
    std::unique_ptr<Tcfaboform> m_window;
    FakeDialogs *m_dialogs = nullptr;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void SaveLogTest::init()
{
    m_window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<FakeDialogs>();
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->setToday([] { return QDate(2007, 3, 7); });
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void SaveLogTest::cleanup()
{
    ShellStarter::setInterceptor({});
    m_window.reset();
    m_folder.reset();
    m_dialogs = nullptr;
}

void SaveLogTest::proposesTheDatedNameInTheProgramFolder_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("proposed");

    QTest::newRow("one-digit day and month") << QDate(2010, 1, 1) << QStringLiteral("confabo01-01-10");
    QTest::newRow("March 2007") << QDate(2007, 3, 7) << QStringLiteral("confabo07-03-07");
    QTest::newRow("two-digit day and month") << QDate(2099, 12, 31) << QStringLiteral("confabo31-12-99");
    QTest::newRow("year 2000") << QDate(2000, 10, 9) << QStringLiteral("confabo09-10-00");
}

void SaveLogTest::proposesTheDatedNameInTheProgramFolder()
{
    QFETCH(QDate, today);
    QFETCH(QString, proposed);

    m_window->setToday([today] { return today; });
    trigger(*m_window, "Savetext1");
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->saveRequests.value(0).proposedName, proposed);
    QCOMPARE(m_dialogs->saveRequests.value(0).folder, QCoreApplication::applicationDirPath());
}

void SaveLogTest::cancellingWritesNothing()
{
    addSampleLines(pageOf(*m_window));
    const QStringList before = QDir(QCoreApplication::applicationDirPath()).entryList(QDir::AllEntries | QDir::Hidden);
    m_dialogs->saveAnswer = std::nullopt;
    trigger(*m_window, "Savetext1");
    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(QDir(QCoreApplication::applicationDirPath()).entryList(QDir::AllEntries | QDir::Hidden), before);
    QCOMPARE(m_dialogs->errors, QStringList());
}

void SaveLogTest::savesThePageWhereChosen_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");

    QTest::newRow("File menu") << QStringLiteral("Savetext1") << QStringLiteral("chosen.cfl");
    QTest::newRow("page pop-up") << QStringLiteral("Savetext2") << QStringLiteral("chosen.cfl");
    QTest::newRow("other extension") << QStringLiteral("Savetext1") << QStringLiteral("chat.rtf");
    QTest::newRow("replaces an earlier log") << QStringLiteral("Savetext1") << QStringLiteral("earlier.cfl");
}

void SaveLogTest::savesThePageWhereChosen()
{
    QFETCH(QString, command);
    QFETCH(QString, name);

    QTextEdit *page = pageOf(*m_window);
    addSampleLines(page);
    const QString fileName = m_folder->filePath(name);
    writeFile(m_folder->filePath(QStringLiteral("earlier.cfl")), QByteArray(5000, 'x'));
    m_dialogs->saveAnswer = fileName;
    // A line that arrives while the dialog is open belongs to the log.
    m_dialogs->whileSaveOpen = [page] { AppendLine(page, QStringLiteral("Bob: still there?"), LineColour::Peer); };
    const QString textBefore = page->toPlainText();

    trigger(*m_window, command.toLatin1().constData());

    QCOMPARE(m_dialogs->errors, QStringList());
    const QByteArray saved = contentOf(fileName);
    QCOMPARE(saved, RtfWriter::write(*page->document()));
    QVERIFY(saved.startsWith("{\\rtf1"));
    QVERIFY(saved.contains("\\cf2 Bob: caf\\'e9 for \\'803? \\{yes\\} \\\\o/\\par"));
    QVERIFY(saved.contains("Bob: still there?\\par"));
    QVERIFY(saved.contains("{\\colortbl;\\red128\\green128\\blue128;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}"));
    // Saving changes nothing on the page and adds no note.
    QCOMPARE(page->toPlainText(), textBefore + QStringLiteral("\nBob: still there?"));
    // Nothing but the log is left behind (no temporary file).
    QStringList expected{QStringLiteral("earlier.cfl"), name};
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

void SaveLogTest::failedSaveShowsTheErrorAndKeepsTheEarlierLog_data()
{
    QTest::addColumn<QString>("target");  // relative to the temporary folder, or absolute
    QTest::addColumn<QString>("reason");  // what the system says
    QTest::addColumn<QString>("setUp");

    QTest::newRow("missing folder") << QStringLiteral("missing/log.cfl") << systemReason(ENOENT) << QString();
    QTest::newRow("parent is a file") << QStringLiteral("plain/log.cfl") << systemReason(ENOTDIR)
                                      << QStringLiteral("parentIsFile");
    QTest::newRow("write-protected folder") << QStringLiteral("protected/earlier.cfl") << QString()
                                            << QStringLiteral("protect");
    QTest::newRow("disk full midway") << QStringLiteral("earlier.cfl") << systemReason(EFBIG)
                                      << QStringLiteral("limitSize");
    QTest::newRow("device with no space") << QStringLiteral("/dev/full") << systemReason(ENOSPC) << QString();
}

void SaveLogTest::failedSaveShowsTheErrorAndKeepsTheEarlierLog()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, setUp);

    QTextEdit *page = pageOf(*m_window);
    addSampleLines(page);
    for (int i = 0; i < 50; ++i)
        AppendLine(page, QStringLiteral("line %1 of a conversation long enough to pass any small limit").arg(i),
                   LineColour::Own);
    const QString textBefore = page->toPlainText();
    const QString fileName = QDir::isAbsolutePath(target) ? target : m_folder->filePath(target);
    const QByteArray earlier = "{\\rtf1 an earlier log that must survive}" + QByteArray(3000, 'x');
    const bool hasEarlierLog = setUp == QLatin1String("protect") || setUp == QLatin1String("limitSize");

    if (setUp == QLatin1String("parentIsFile"))
        writeFile(m_folder->filePath(QStringLiteral("plain")), earlier);
    if (hasEarlierLog) {
        QDir(m_folder->path()).mkpath(QFileInfo(fileName).path());
        writeFile(fileName, earlier);
    }
    std::optional<Protection> protection;
    if (setUp == QLatin1String("protect")) {
        protection.emplace(QFileInfo(fileName).path());
        if (!protection->apply())
            QSKIP("this user can write into any folder");
        // The owner is refused by the mode, root by the immutable flag.
        reason = systemReason(::geteuid() == 0 ? EPERM : EACCES);
    }
    m_dialogs->saveAnswer = fileName;
    {
        std::optional<FileSizeLimit> limit;
        if (setUp == QLatin1String("limitSize"))
            limit.emplace(512);
        trigger(*m_window, "Savetext1");
    }

    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->errorCaptions, QStringList{Caption});
    const QString error = m_dialogs->errors.value(0);
    QVERIFY2(error.contains(QDir::toNativeSeparators(fileName)), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(page->toPlainText(), textBefore);
    if (setUp == QLatin1String("parentIsFile"))
        QCOMPARE(contentOf(m_folder->filePath(QStringLiteral("plain"))), earlier);
    if (hasEarlierLog) {
        QCOMPARE(contentOf(fileName), earlier);
        // No half-written temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(fileName).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(fileName).fileName()});
    }
    // A log must never replace the device itself.
    QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
}

void SaveLogTest::clearChatEmptiesThePage_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("File menu") << QStringLiteral("Cleartext1");
    QTest::newRow("page pop-up") << QStringLiteral("Cleartext2");
}

void SaveLogTest::clearChatEmptiesThePage()
{
    QFETCH(QString, command);

    QTextEdit *page = pageOf(*m_window);
    addSampleLines(page);
    page->document()->setModified(true);

    trigger(*m_window, command.toLatin1().constData());
    QVERIFY(page->document()->isEmpty());
    QVERIFY(!page->document()->isModified());
    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(m_dialogs->messages, QStringList());

    // The next line goes to the top of the empty page, and a save holds it alone.
    AppendLine(page, QStringLiteral("Bob: fresh start"), LineColour::Peer);
    m_dialogs->saveAnswer = m_folder->filePath(QStringLiteral("after-clear.cfl"));
    trigger(*m_window, "Savetext1");
    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(contentOf(*m_dialogs->saveAnswer),
             QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}"
                               "{\\colortbl;\\red0\\green0\\blue255;}\n"
                               "\\pard\\plain\\f0\\fs20\\cf1 Bob: fresh start\\par\n}\n"));
}

void SaveLogTest::readLogsStartsTheReaderFromTheProgramFolder()
{
    QList<ShellRequest> requests;
    ShellStarter::setInterceptor([&requests](const ShellRequest &request) { requests.append(request); });

    trigger(*m_window, "Readlogs1");
    trigger(*m_window, "Readlogs1");

    const QString folder = QCoreApplication::applicationDirPath();
    const ShellRequest expected{ShellRequest::Kind::Program, QDir(folder).filePath(QStringLiteral("cfreader")),
                                {}, folder};
    // Each use starts one more reader.
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0) == expected);
    QVERIFY(requests.at(1) == expected);
}

void SaveLogTest::readLogsWithoutAReaderDoesNothingVisible()
{
    QVERIFY(!QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cfreader"))));
    QTextEdit *page = pageOf(*m_window);
    addSampleLines(page);
    const QString textBefore = page->toPlainText();
    const QString statusBefore = m_window->statusText();

    trigger(*m_window, "Readlogs1");

    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(m_dialogs->messages, QStringList());
    QCOMPARE(page->toPlainText(), textBefore);
    QCOMPARE(m_window->statusText(), statusBefore);
}

void SaveLogTest::realSaveDialogAsksBeforeReplacing()
{
    // The real dialogs this time: the window's own save dialog and the question it asks.
    Tcfaboform window;
    window.setToday([] { return QDate(2010, 1, 1); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTextEdit *page = pageOf(window);
    addSampleLines(page);
    const QString fileName = m_folder->filePath(QStringLiteral("earlier.cfl"));
    const QByteArray earlier("{\\rtf1 earlier}");
    writeFile(fileName, earlier);

    QString shownFolder;
    QString shownName;
    QString question;
    QByteArray contentWhileAsked;
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        shownFolder = dialog->directory().absolutePath();
        auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!nameField) {
            dialog->reject();
            return;
        }
        shownName = nameField->text();
        dialog->setDirectory(m_folder->path());
        nameField->clear();
        QTest::keyClicks(nameField, QStringLiteral("earlier"));
        whenModal([&](QWidget *box) {
            auto *messageBox = qobject_cast<QMessageBox *>(box);
            if (!messageBox) {
                box->close();
                return;
            }
            question = messageBox->text();
            contentWhileAsked = contentOf(fileName);
            messageBox->button(QMessageBox::Yes)->click();
        });
        // Accepting a name whose file exists asks first; the default extension makes it earlier.cfl.
        QTest::keyClick(nameField, Qt::Key_Return);
    });

    trigger(window, "Savetext1");

    QCOMPARE(shownFolder, QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(shownName, QStringLiteral("confabo01-01-10"));
    QVERIFY2(question.contains(QStringLiteral("earlier.cfl")), qPrintable(question));
    QCOMPARE(contentWhileAsked, earlier);
    QCOMPARE(contentOf(fileName), RtfWriter::write(*page->document()));
}

void SaveLogTest::errorBoxShowsAFolderNamedAsMarkupAsTyped()
{
    // The window's real error box: a folder named "<b>x</b>" once showed as a bold "x".
    class RealBoxes : public QtUserDialogs
    {
    public:
        QString chosen;
        std::optional<QString> saveFileName(QWidget *, const QString &, const QString &) override { return chosen; }
    };
    Tcfaboform window;
    auto dialogs = std::make_unique<RealBoxes>();
    const QString fileName = m_folder->filePath(QStringLiteral("<b>x</b>/log.cfl"));
    dialogs->chosen = fileName;
    window.setDialogs(std::move(dialogs));

    QString shown;
    bool plain = false;
    whenModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown = box->text();
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (label->text() == shown)
                    plain = label->textFormat() == Qt::PlainText;
            }
        }
        modal->close();
    });
    trigger(window, "Savetext1");

    QVERIFY2(shown.contains(QDir::toNativeSeparators(fileName)), qPrintable(shown));
    QVERIFY(plain);
}

QTEST_MAIN(SaveLogTest)
#include "tst_savelog.moc"
