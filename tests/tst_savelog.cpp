/*
 * Checks how a conversation is saved, cleared and opened in the reader, down to the bytes, owner,
 * mode and links of the files on disk. A typical test adds lines to the page, puts an answer into
 * the fake dialogs, triggers a window action by its object name, then compares the file, the
 * recorded errors and the page. The answer must be set before the trigger, because the whole save
 * has run when the trigger returns. Some tests go below the window and call the folder choice, the
 * method choice or the file writer directly. What needs another user or a private mount runs in a
 * forked child, which reports by exit code.
 */
#include "cfabounit.h"
#include "conversationpage.h"
#include "conversationlog.h"
#include "fakedialogs.h"
#include "logfilewriter.h"
#include "logfolder.h"
#include "logtarget.h"
#include "pagewriter.h"
#include "rtfreader.h"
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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compared whole with the captions that the fake dialogs record, for error boxes as well as for
// notices.
const QString Caption = QStringLiteral("Confabo 121");

// Looks the page up by object name and gives null when no child has it. Callers use the result
// unchecked, so renaming the page object would crash the tests rather than fail them.
ConversationPage *pageOf(Tcfaboform &window)
{
    return window.findChild<ConversationPage *>(QStringLiteral("Page"));
}

// Looks the action up by object name and fires it as a menu click would. A failed QVERIFY2 leaves
// this helper alone: the failure is recorded, but the calling test goes on with its next line.
void trigger(Tcfaboform &window, const char *command)
{
    QAction *action = window.findChild<QAction *>(QLatin1String(command));
    QVERIFY2(action, command);
    action->trigger();
}

// A file that cannot be opened gives a marker text instead of an empty array, so a log that was
// not written cannot pass for an empty one.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Opening with WriteOnly empties a file that is already there. The QFile closes at the end of the
// helper, so the bytes are out of Qt's buffer before the caller goes on to link, chmod or
// overwrite the file.
void writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Expected reasons come from the running system and not from fixed English text, so the
// comparisons do not depend on how the C library words or translates an error.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One line for each of three colours. The second line holds what RTF cannot take as it stands: an
// accented letter, the euro sign, braces and a backslash. savesThePageWhereChosen checks how each
// of them comes out.
void addSampleLines(ConversationPage *page)
{
    AppendLine(page, QStringLiteral("Connected to: 127.0.0.1"), LineColour::Note);
    AppendLine(page, QStringLiteral("Bob: caf\u00e9 for \u20ac3? {yes} \\o/"), LineColour::Peer);
    AppendLine(page, QStringLiteral("sure"), LineColour::Own);
}

// Runs a check on the next modal window once it is showing (the dialogs run their own loop).
void whenModal(std::function<void(QWidget *)> check, int triesLeft = 500)
{
    // Call this before the action that opens the window, since that action blocks until the window
    // closes; the timer then fires inside the window's own loop. The default of 500 also marks the
    // first look, which comes without delay. Later looks are 10 ms apart, so it gives up after
    // about 500 x 10 ms = 5 seconds.
    QTimer::singleShot(triesLeft == 500 ? 0 : 10, [check = std::move(check), triesLeft]() mutable {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            check(modal);
        } else if (triesLeft > 0) {
            // The check moves on into the next timer with one try fewer. When the tries run out
            // nothing is reported: the check does not run, and the caller notices because its
            // result variables still hold their initial values.
            whenModal(std::move(check), triesLeft - 1);
        }
    });
}

// Undoes a write protection before the temporary folder is removed.
class Protection
{
public:
    // Changes nothing yet; apply() does the protecting. The destructor restores the mode even when
    // apply() was not called or returned false.
    explicit Protection(const QString &folder) : m_folder(folder) {}
    ~Protection()
    {
        // The immutable flag has to go first: while it is set, the system refuses even root a
        // change of the folder's mode, and the temporary folder could not be emptied.
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // True when a new file can no longer be created in the folder, whoever runs the test.
    bool apply()
    {
        // Read and search stay allowed, so a test can still list the folder and read the earlier
        // log while new files are refused.
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        // Mode bits do not stop root, the immutable flag does. chattr may be absent or the file
        // system may not support the flag; m_immutable then stays false and the probe below
        // decides.
        if (::geteuid() == 0) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_folder}) == 0;
        }
        // The result is judged by trying to create a file, not by the return values above. If the
        // probe opens, the folder is not protected, and the probe is removed so that it does not
        // appear in later listings.
        QFile probe(QDir(m_folder).filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString m_folder;
    // True only after chattr has set the flag, so the destructor does not run chattr for a flag
    // that was not set.
    bool m_immutable = false;
};

// Limits the size of any file this process writes, as a full disk would stop a write midway.
class FileSizeLimit
{
public:
    // Lowers the limit for as long as the object lives. It covers whatever file the process
    // writes, test output sent to a file included, so keep the scope down to the save itself.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Comes before the limit is lowered: by default SIGXFSZ ends the process. With the signal
        // ignored, a write past the limit fails with EFBIG instead, which is the error the tests
        // look for.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Just the soft limit changes. The hard limit keeps its value, because a process without
        // root's rights could not raise it again afterwards.
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes back up first, so there is no moment with
    // a low limit and the deadly default action of the signal.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        // Putting the handler back matters beyond this class. An ignored signal stays ignored in
        // programs started later, and bothProgramsIgnoreTheFileSizeSignal would then pass whatever
        // those programs do themselves.
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    // The limits as they were before the constructor, soft and hard, written back unchanged by the
    // destructor.
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

// Uses lstat, so for a symbolic link it describes the link and not its target. A failed call
// leaves the zeroed structure: inode, owner and mode all read 0. The word "struct" in the return
// type is needed because stat is also the name of a function.
struct stat statusOf(const QString &fileName)
{
    struct stat status {};
    ::lstat(QFile::encodeName(fileName).constData(), &status);
    return status;
}

// Serves as user id and as group id alike. aLogOthersCanReadSaysWhoCanReadIt also expects the
// system to call this user "nobody", while it looks the group's name up.
constexpr uid_t Nobody = 65534;

// Runs `check` in a child process as the unprivileged user "nobody" and returns its exit code
// (-1 when it did not end normally). Root passes every permission check, so tests of what an
// ordinary user may do run this way. The child touches files only, never a window.
int runAsNobody(const std::function<int()> &check)
{
    // The child works on a copy of the memory, so nothing it stores or any QCOMPARE it fails would
    // reach the parent. Results come back as the exit code or as files on disk. An exit code
    // carries 8 bits, so checks should return values from 0 to 255.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order counts: groups, then group id, then user id. Once setuid has given up root,
        // the other two calls would be refused. Code 100 keeps a failure here apart from the small
        // codes that the checks return.
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(100);
        ::_exit(check());
    }
    // The conditions run left to right: a failed fork has no child to wait for, and the status
    // means something only after waitpid has returned that child. A child killed by a signal ends
    // as -1 too.
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs `check` in a child process that keeps root's rights and returns its exit code (-1 when it
// did not end normally): for what changes the whole process, such as a mount namespace.
int runInChild(const std::function<int()> &check)
{
    // Same pattern as runAsNobody without the change of user. The child leaves through _exit, so
    // it runs no destructors of the parent's objects; a normal exit could remove the temporary
    // folder that the parent still uses.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(check());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Mounts a tmpfs of the given size on the folder, seen by this process alone (it must be a child
// of its own: the mount namespace is left only by ending).
bool mountSmallDisk(const QString &folder, const QByteArray &options)
{
    // The steps depend on each other. unshare gives the process its own mount table, the recursive
    // MS_PRIVATE stops mounts from spreading back to the parent's table, and only then is the
    // tmpfs mounted. It returns false as soon as one step is refused, for example without the
    // rights to unshare.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

// Fills the disk of the folder until the system refuses another byte.
void fillDisk(const QString &folder)
{
    // The file stays behind on purpose: removing it would give the room back.
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    // Unbuffered, so each write reaches the system and its refusal shows at once. With Qt's buffer
    // in between, write() would report success for bytes that have not found room yet.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(512, 'f');
    while (filler.write(block) > 0) {
    }
    // A refused block of 512 bytes can leave a smaller rest free. Single bytes use that up, so
    // that a later write finds no room at all.
    const QByteArray byte(1, 'f');
    while (filler.write(byte) > 0) {
    }
}

// lchown changes a symbolic link itself, where chown would change the file it names. A mode of 0
// means "leave the mode alone"; chmod does follow links, so pass 0 for a link. The owner's number
// is used for the group as well.
void makeOwned(const QString &fileName, uid_t owner, mode_t mode)
{
    QVERIFY(::lchown(QFile::encodeName(fileName).constData(), owner, owner) == 0);
    if (mode != 0)
        QVERIFY(::chmod(QFile::encodeName(fileName).constData(), mode) == 0);
}

// Whether the running program ignores the signal, as the system shows it.
bool ignoresSignal(qint64 pid, int signal)
{
    // Reads the signal mask from /proc, so this works on Linux. A process whose status cannot be
    // opened counts as not ignoring the signal, and a caller that polls simply asks again.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The 7 characters of "SigIgn:" are cut off and the rest is read as a hexadecimal mask in
        // which signal n has bit n - 1. With SIGXFSZ as 25, a mask of 0000000001000000 shifted
        // right by 24 gives 1: ignored.
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
    }
    return false;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just once per test function, so rows
// share no window, no folder and no recorded dialogs. A slot ending in _data fills the table for
// the slot of the same name without that ending, and QFETCH finds the columns by name and type.
class SaveLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aLongLineIsSavedAsOneParagraph();
    void timesInASavedLogAreReadBackByTheReader_data();
    void timesInASavedLogAreReadBackByTheReader();
    void readLogsOpensTheLogSavedLast();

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
    void proposedFolderIsOneTheUserMayWrite_data();
    void proposedFolderIsOneTheUserMayWrite();
    void anOrdinaryUsersProposedFolder();
    void saveMethodKeepsWhatTheUserHas_data();
    void saveMethodKeepsWhatTheUserHas();
    void linksStayLinks_data();
    void linksStayLinks();
    void newLogsArePrivateAndEarlierLogsKeepTheirMode_data();
    void newLogsArePrivateAndEarlierLogsKeepTheirMode();
    void anotherUsersLogKeepsItsOwner();
    void anOrdinaryUserWritesInPlaceWhereReplacingIsRefused_data();
    void anOrdinaryUserWritesInPlaceWhereReplacingIsRefused();
    void bothProgramsIgnoreTheFileSizeSignal_data();
    void bothProgramsIgnoreTheFileSizeSignal();
    void linksAreFollowedAsTheKernelFollowsThem_data();
    void linksAreFollowedAsTheKernelFollowsThem();
    void aChainOfLinksEndsWhereTheKernelsEnds_data();
    void aChainOfLinksEndsWhereTheKernelsEnds();
    void aLinkLoopStaysALink_data();
    void aLinkLoopStaysALink();
    void writingInPlaceOnAFullDiskKeepsTheEarlierLog_data();
    void writingInPlaceOnAFullDiskKeepsTheEarlierLog();
    void writingInPlaceNeverCreatesNorFollows();
    void aLogOthersCanReadSaysWhoCanReadIt_data();
    void aLogOthersCanReadSaysWhoCanReadIt();

private:
    // Owns the window and, through it, the fake dialogs that m_dialogs points to.
    std::unique_ptr<Tcfaboform> m_window;
    // Not an owner: the object belongs to the window, so the pointer is good only while m_window
    // lives.
    FakeDialogs *m_dialogs = nullptr;
    // A fresh folder for each row; destroying the object removes it with its contents. A folder
    // left protected could not be removed, hence the Protection class.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Fixes whatever would vary between runs: the date that goes into the proposed name, the clock
// that stamps each line, and the answers of the dialogs.
void SaveLogTest::init()
{
    m_window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<FakeDialogs>();
    // The raw pointer is taken before the move, since afterwards the local unique_ptr is empty.
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->setToday([] { return QDate(2007, 3, 7); });
    // Every line shows at the same minute, so that the logs' bytes are known.
    pageOf(*m_window)->setClock([] { return QTime(14, 2); });
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void SaveLogTest::cleanup()
{
    // The interceptor is static and outlives the window. Tests set lambdas that hold references to
    // their local lists, so it has to go before another row can call it.
    ShellStarter::setInterceptor({});
    m_window.reset();
    m_folder.reset();
    m_dialogs = nullptr;
}

// The name is "confabo" followed by day, month and year, each in two digits: 2007-03-07 gives
// confabo07-03-07, and the year 2000 gives 00. It carries no extension.
void SaveLogTest::proposesTheDatedNameInTheProgramFolder_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("proposed");

    QTest::newRow("one-digit day and month") << QDate(2010, 1, 1) << QStringLiteral("confabo01-01-10");
    QTest::newRow("March 2007") << QDate(2007, 3, 7) << QStringLiteral("confabo07-03-07");
    QTest::newRow("two-digit day and month") << QDate(2099, 12, 31) << QStringLiteral("confabo31-12-99");
    QTest::newRow("year 2000") << QDate(2000, 10, 9) << QStringLiteral("confabo09-10-00");
}

// value(0) gives an empty request if none was recorded, and the date is captured by value because
// the window keeps the function after this call.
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
    // The listing covers hidden entries too, so a temporary file left by a cancelled save would
    // show. It is the program folder because the save dialog starts there.
    const QStringList before = QDir(QCoreApplication::applicationDirPath()).entryList(QDir::AllEntries | QDir::Hidden);
    // An answer without a value is how the fake dialog reports that the user cancelled.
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
    // The test writes earlier.cfl in each row, but only here is it also the chosen name, so only
    // here is a file overwritten.
    QTest::newRow("replaces an earlier log") << QStringLiteral("Savetext1") << QStringLiteral("earlier.cfl");
}

void SaveLogTest::savesThePageWhereChosen()
{
    QFETCH(QString, command);
    QFETCH(QString, name);

    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    const QString fileName = m_folder->filePath(name);
    // 5000 bytes are more than the new log needs. If the save wrote over the old content without
    // cutting it, the tail of x would remain and the comparison would fail.
    writeFile(m_folder->filePath(QStringLiteral("earlier.cfl")), QByteArray(5000, 'x'));
    m_dialogs->saveAnswer = fileName;
    // A line that arrives while the dialog is open belongs to the log.
    m_dialogs->whileSaveOpen = [page] { AppendLine(page, QStringLiteral("Bob: still there?"), LineColour::Peer); };
    // Taken before the trigger, so it lacks the line that whileSaveOpen adds. The comparison
    // further down appends that line by hand.
    const QString textBefore = page->toPlainText();

    trigger(*m_window, command.toLatin1().constData());

    QCOMPARE(m_dialogs->errors, QStringList());
    const QByteArray saved = contentOf(fileName);
    // The page is written out again now, with the late line in it. The bytes match only if the
    // save read the page after the dialog had closed, not before it opened.
    QCOMPARE(saved, RtfWriter::write(*page->document()));
    QVERIFY(saved.startsWith("{\\rtf1"));
    QVERIFY(saved.contains("\\cf2 14:02 Bob: caf\\'e9 for \\'803? \\{yes\\} \\\\o/\\par"));
    QVERIFY(saved.contains("Bob: still there?\\par"));
    QVERIFY(saved.contains("{\\colortbl;\\red128\\green128\\blue128;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}"));
    // Saving changes nothing on the page and adds no note.
    QCOMPARE(page->toPlainText(), textBefore + QStringLiteral("\nBob: still there?"));
    // Nothing but the log is left behind (no temporary file).
    QStringList expected{QStringLiteral("earlier.cfl"), name};
    // In the row that overwrites earlier.cfl the list holds that name twice. Sorting then matches
    // the order by name in which QDir returns the entries.
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// Each row makes the save fail at another point: at opening, at creating a file in the folder, or
// at writing. The setUp column names the preparation; an empty one needs none.
void SaveLogTest::failedSaveShowsTheErrorAndKeepsTheEarlierLog_data()
{
    QTest::addColumn<QString>("target");  // relative to the temporary folder, or absolute
    QTest::addColumn<QString>("reason");  // what the system says
    QTest::addColumn<QString>("setUp");

    QTest::newRow("missing folder") << QStringLiteral("missing/log.cfl") << systemReason(ENOENT) << QString();
    QTest::newRow("parent is a file") << QStringLiteral("plain/log.cfl") << systemReason(ENOTDIR)
                                      << QStringLiteral("parentIsFile");
    // The reason is left empty because it depends on who runs the test; the test fills it in once
    // the protection is in place.
    QTest::newRow("write-protected folder") << QStringLiteral("protected/earlier.cfl") << QString()
                                            << QStringLiteral("protect");
    // A file size limit plays the part of the full disk, so the system's reason is EFBIG and not
    // ENOSPC.
    QTest::newRow("disk full midway") << QStringLiteral("earlier.cfl") << systemReason(EFBIG)
                                      << QStringLiteral("limitSize");
    // Linux lets this device be opened and then refuses each write with ENOSPC. The path is
    // absolute and bypasses the temporary folder.
    QTest::newRow("device with no space") << QStringLiteral("/dev/full") << systemReason(ENOSPC) << QString();
}

void SaveLogTest::failedSaveShowsTheErrorAndKeepsTheEarlierLog()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, setUp);

    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    // 50 lines of about 60 characters make some 3000 bytes of text, well past the limit of 512
    // bytes, so the write is bound to stop midway.
    for (int i = 0; i < 50; ++i)
        AppendLine(page, QStringLiteral("line %1 of a conversation long enough to pass any small limit").arg(i),
                   LineColour::Own);
    const QString textBefore = page->toPlainText();
    const QString fileName = QDir::isAbsolutePath(target) ? target : m_folder->filePath(target);
    const QByteArray earlier = "{\\rtf1 an earlier log that must survive}" + QByteArray(3000, 'x');
    // Says in which rows a log stands at the chosen name beforehand and must come out byte for
    // byte the same.
    const bool hasEarlierLog = setUp == QLatin1String("protect") || setUp == QLatin1String("limitSize");

    if (setUp == QLatin1String("parentIsFile"))
        writeFile(m_folder->filePath(QStringLiteral("plain")), earlier);
    if (hasEarlierLog) {
        QDir(m_folder->path()).mkpath(QFileInfo(fileName).path());
        writeFile(fileName, earlier);
    }
    // Declared outside the branch so that the protection lasts through the save and the checks. It
    // ends with the function, also when a check or a skip returns early, and so before cleanup()
    // removes the folder.
    std::optional<Protection> protection;
    if (setUp == QLatin1String("protect")) {
        protection.emplace(QFileInfo(fileName).path());
        // Only root is refused here: for anyone else the folder's mode alone stops the temporary
        // file, and the log is then written in place (see the tests as an ordinary user).
        if (::geteuid() != 0)
            QSKIP("an ordinary user's log in a read-only folder is written in place");
        // apply() also returns false where chattr cannot set the flag. The row is then skipped,
        // since a save that succeeds there would say nothing about the error path.
        if (!protection->apply())
            QSKIP("this user can write into any folder");
        // The owner is refused by the mode, root by the immutable flag.
        reason = systemReason(::geteuid() == 0 ? EPERM : EACCES);
    }
    m_dialogs->saveAnswer = fileName;
    {
        // The inner block ends the limit right after the save, so that nothing in the checks below
        // is written under it.
        std::optional<FileSizeLimit> limit;
        if (setUp == QLatin1String("limitSize"))
            limit.emplace(512);
        trigger(*m_window, "Savetext1");
    }

    QCOMPARE(m_dialogs->saveRequests.size(), 1);
    QCOMPARE(m_dialogs->errorCaptions, QStringList{Caption});
    const QString error = m_dialogs->errors.value(0);
    // The message has to name the chosen file as well as give the system's reason: for a missing
    // folder the full path of log.cfl and the text of ENOENT.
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

    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    // Set by hand, so that the later check proves that clearing resets the flag and does not just
    // find it unset.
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
    // Compares the whole file, so header, colour table and body are all pinned. With a single Peer
    // line the table has one colour and the line uses \cf1, while the three-colour page of
    // savesThePageWhereChosen gives the same Peer colour as \cf2: the table holds just the colours
    // in use.
    QCOMPARE(contentOf(*m_dialogs->saveAnswer),
             QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}"
                               "{\\colortbl;\\red0\\green0\\blue255;}\n"
                               "\\pard\\plain\\f0\\fs20\\cf1 14:02 Bob: fresh start\\par\n}\n"));
}

void SaveLogTest::readLogsStartsTheReaderFromTheProgramFolder()
{
    QList<ShellRequest> requests;
    // The interceptor records the requests instead of letting a program start. It holds a
    // reference to the local list, which is why cleanup() clears it.
    ShellStarter::setInterceptor([&requests](const ShellRequest &request) { requests.append(request); });

    trigger(*m_window, "Readlogs1");
    trigger(*m_window, "Readlogs1");

    const QString folder = QCoreApplication::applicationDirPath();
    // The empty braces are the arguments: this window has saved no log yet, so the reader gets no
    // file to open. readLogsOpensTheLogSavedLast covers the other case.
    const ShellRequest expected{ShellRequest::Kind::Program, QDir(folder).filePath(QStringLiteral("cfreader")),
                                {}, folder};
    // Each use starts one more reader.
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0) == expected);
    QVERIFY(requests.at(1) == expected);
}

void SaveLogTest::readLogsWithoutAReaderDoesNothingVisible()
{
    // A precondition, not a result: if a reader lay beside the test program, the action would
    // start it and the test would no longer show what it claims.
    QVERIFY(!QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cfreader"))));
    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    const QString textBefore = page->toPlainText();
    const QString statusBefore = m_window->statusText();

    trigger(*m_window, "Readlogs1");

    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(m_dialogs->messages, QStringList());
    QCOMPARE(page->toPlainText(), textBefore);
    QCOMPARE(m_window->statusText(), statusBefore);
}

// Two modal windows are open inside one call here: trigger() blocks in the file dialog, which in
// turn blocks in the question about replacing. Each is handled by a check that is armed before the
// call that opens the window.
void SaveLogTest::realSaveDialogAsksBeforeReplacing()
{
    // The real dialogs this time: the window's own save dialog and the question it asks.
    Tcfaboform window;
    window.setToday([] { return QDate(2010, 1, 1); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ConversationPage *page = pageOf(window);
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
        // A window of another kind is closed rather than ignored; otherwise trigger() would not
        // return and the test would hang.
        if (!dialog) {
            modal->close();
            return;
        }
        shownFolder = dialog->directory().absolutePath();
        // This is the object name inside Qt's own file dialog. A platform's native dialog has no
        // such field, and the dialog is then rejected so that the comparisons below fail instead
        // of waiting.
        auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!nameField) {
            dialog->reject();
            return;
        }
        // Read before the field is cleared, as this is the proposal under test. The folder is then
        // changed to the temporary one, so the save does not land in the program folder.
        shownName = nameField->text();
        dialog->setDirectory(m_folder->path());
        nameField->clear();
        QTest::keyClicks(nameField, QStringLiteral("earlier"));
        // Has to be armed before Return is pressed: the key click does not come back until the
        // question has been answered.
        whenModal([&](QWidget *box) {
            auto *messageBox = qobject_cast<QMessageBox *>(box);
            if (!messageBox) {
                box->close();
                return;
            }
            question = messageBox->text();
            // Read while the question is still open. It must equal the earlier log, which proves
            // that nothing is written before the user says yes.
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
    // After "Yes" the file named earlier.cfl holds the page, although just "earlier" was typed:
    // the extension was added by the dialog.
    QCOMPARE(contentOf(fileName), RtfWriter::write(*page->document()));
}

// The page holds a huge line in slices; the log holds it as the one line it is.
void SaveLogTest::aLongLineIsSavedAsOneParagraph()
{
    ConversationPage *page = pageOf(*m_window);
    // 50000 equal characters without a space or a line break: whatever cuts this line on the page,
    // it is not its own content.
    const QByteArray longLine(50000, 'q');
    AppendLine(page, QStringLiteral("before"), LineColour::Note);
    AppendLine(page, QString::fromLatin1(longLine), LineColour::Peer);
    AppendLine(page, QStringLiteral("after"), LineColour::Own);
    // Three lines were added, so more than three blocks means that the long one was cut. Without
    // this the test could pass with no slices to join.
    QVERIFY(page->document()->blockCount() > 3);
    const QString fileName = m_folder->filePath(QStringLiteral("long.cfl"));
    m_dialogs->saveAnswer = fileName;

    trigger(*m_window, "Savetext1");

    const QByteArray saved = contentOf(fileName);
    // One paragraph end for each added line, not for each block of the page. The next check finds
    // the long line unbroken, with its time once at the front.
    QCOMPARE(saved.count("\\par\n"), 3);
    QVERIFY(saved.contains("\\cf2 14:02 " + longLine + "\\par\n"));
}

void SaveLogTest::timesInASavedLogAreReadBackByTheReader_data()
{
    QTest::addColumn<bool>("timesShown");
    QTest::newRow("times shown on the page") << true;
    QTest::newRow("times hidden on the page") << false;
}

// Each line of a log starts with the time it was shown, hidden on the page or not; the reader's
// loading code reads it as the start of the line, in the line's colour. Logs saved before times
// (no time on any line) read as they always did.
void SaveLogTest::timesInASavedLogAreReadBackByTheReader()
{
    QFETCH(bool, timesShown);
    ConversationPage *page = pageOf(*m_window);
    if (!timesShown)
        m_window->findChild<QAction *>(QStringLiteral("ShowTimes1"))->trigger();
    // Confirms that the action switched the times off. It relies on a new window showing them, as
    // the action toggles.
    QCOMPARE(page->timesShown(), timesShown);
    // The seconds are there to show that they are cut and not rounded: 09:05:59 is read back as
    // 09:05.
    page->setClock([] { return QTime(9, 5, 59); });
    AppendLine(page, QStringLiteral("Connected to 127.0.0.1."), LineColour::Note);
    page->setClock([] { return QTime(23, 59); });
    AppendLine(page, QStringLiteral("Bob: late"), LineColour::Peer);
    // An empty line still carries its time. It comes back as "23:59", with no blank after it.
    AppendLine(page, QString(), LineColour::Own);
    const QString fileName = m_folder->filePath(QStringLiteral("timed.cfl"));
    m_dialogs->saveAnswer = fileName;
    trigger(*m_window, "Savetext1");
    QCOMPARE(m_dialogs->errors, QStringList());

    QTextDocument read;
    QCOMPARE(RtfReader::load(&read, contentOf(fileName)), RtfReader::Format::Rtf);
    QCOMPARE(read.toPlainText(), QStringLiteral("09:05 Connected to 127.0.0.1.\n23:59 Bob: late\n23:59"));
    // Block 1 is the second line, and its first fragment begins with the time. Finding the Peer
    // colour there shows that the time shares the colour of its line.
    const QTextBlock peer = read.findBlockByNumber(1);
    QCOMPARE(peer.begin().fragment().charFormat().foreground().color(), LineColour::Peer);

    // A log written before lines had times: no time appears.
    QTextDocument old;
    QCOMPARE(RtfReader::load(&old, QByteArrayLiteral("{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue255;}\n"
                                                     "\\pard\\plain\\cf1 Bob: hello\\par\n}\n")),
             RtfReader::Format::Rtf);
    QCOMPARE(old.toPlainText(), QStringLiteral("Bob: hello"));
}

// Read logs used to open an empty reader after a save; it opens the log just saved.
void SaveLogTest::readLogsOpensTheLogSavedLast()
{
    QList<ShellRequest> requests;
    ShellStarter::setInterceptor([&requests](const ShellRequest &request) { requests.append(request); });
    addSampleLines(pageOf(*m_window));
    const QString first = m_folder->filePath(QStringLiteral("first.cfl"));
    const QString second = m_folder->filePath(QStringLiteral("second.cfl"));
    // Two saves in a row, so that the reader's argument tells the last log from the first one.
    m_dialogs->saveAnswer = first;
    trigger(*m_window, "Savetext1");
    m_dialogs->saveAnswer = second;
    trigger(*m_window, "Savetext1");
    trigger(*m_window, "Readlogs1");
    // A log that is gone since: the reader starts empty rather than with an error.
    QVERIFY(QFile::remove(second));
    trigger(*m_window, "Readlogs1");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).arguments, QStringList{second});
    QCOMPARE(requests.at(1).arguments, QStringList());
    // The window still remembers the path after the file is gone. So whether the file exists is
    // looked up at each use of the action, and the empty argument list above comes from that
    // check.
    QCOMPARE(m_window->lastSavedLog(), second);
}

// RealBoxes replaces just the choice of the file and inherits the message boxes, so the box under
// test is the one users see.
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
    // The slash inside "</b>" also separates folders, so the path runs through "<b>x<" and "b>".
    // Neither exists, the save fails and the error box appears.
    const QString fileName = m_folder->filePath(QStringLiteral("<b>x</b>/log.cfl"));
    dialogs->chosen = fileName;
    window.setDialogs(std::move(dialogs));

    QString shown;
    bool plain = false;
    whenModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown = box->text();
            // The text is shown by a label inside the box. Its format must be PlainText: with Qt's
            // automatic detection a path holding such tags could be drawn as markup and no longer
            // show what was typed.
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (label->text() == shown)
                    plain = label->textFormat() == Qt::PlainText;
            }
        }
        // Runs for whatever window came up, so trigger() returns even if it was not a message box.
        modal->close();
    });
    trigger(window, "Savetext1");

    QVERIFY2(shown.contains(QDir::toNativeSeparators(fileName)), qPrintable(shown));
    QVERIFY(plain);
}

void SaveLogTest::proposedFolderIsOneTheUserMayWrite_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("program folder writable") << true << QStringLiteral("/opt/confabo/bin");
    QTest::newRow("installed copy") << false << QStringLiteral("/home/ann/Documents");
}

void SaveLogTest::proposedFolderIsOneTheUserMayWrite()
{
    QFETCH(bool, writable);
    QFETCH(QString, proposed);
    QString asked;
    // The choice gets its test of the folder as a function, so no real folder is needed. The
    // lambda notes which folder it was asked about: it must be the program folder, and the
    // documents are taken only when the answer is no.
    const QString folder = ProposedLogFolder(
        QStringLiteral("/opt/confabo/bin"),
        [&](const QString &candidate) {
            asked = candidate;
            return writable;
        },
        QStringLiteral("/home/ann/Documents"));
    QCOMPARE(asked, QStringLiteral("/opt/confabo/bin"));
    QCOMPARE(folder, proposed);
}

void SaveLogTest::anOrdinaryUsersProposedFolder()
{
    // An installed copy's folder belongs to root: an ordinary user's save starts in the documents.
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    const QString installed = m_folder->filePath(QStringLiteral("installed"));
    const QString shared = m_folder->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(installed) && QDir().mkpath(shared));
    // The temporary folder is closed to other users at first. Without search permission here
    // "nobody" could not reach either subfolder, and the shared one would look unwritable too.
    QVERIFY(::chmod(QFile::encodeName(m_folder->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(installed).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
    // Only compared as text, so it does not have to exist.
    const QString documents = QStringLiteral("/documents");
    // Root may create files anywhere, so CanCreateFilesIn has to be asked as another user. Code 1
    // means the root-owned 0755 folder was proposed, code 2 that the 0777 folder was not.
    const int code = runAsNobody([&] {
        if (ProposedLogFolder(installed, CanCreateFilesIn, documents) != documents)
            return 1;
        if (ProposedLogFolder(shared, CanCreateFilesIn, documents) != shared)
            return 2;
        return 0;
    });
    QCOMPARE(code, 0);
}

// The rows also fix which fact wins. A name with no file means Replace even in a read-only folder.
// For an existing file a read-only folder decides before owner and hard links do, giving
// WriteInPlaceFallback. In a writable folder, another owner or a second hard link leads to
// WriteInPlace, and what is left is replaced.
void SaveLogTest::saveMethodKeepsWhatTheUserHas_data()
{
    using LogTarget::Method;
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("hardLinked");
    QTest::addColumn<int>("method");

    const QString file = QStringLiteral("file");
    QTest::newRow("new log") << false << QString() << true << true << false << int(Method::Replace);
    QTest::newRow("own log, own folder") << true << file << true << true << false << int(Method::Replace);
    QTest::newRow("read-only folder") << true << file << false << true << false << int(Method::WriteInPlaceFallback);
    QTest::newRow("someone else's log") << true << file << true << false << false << int(Method::WriteInPlace);
    QTest::newRow("hard-linked log") << true << file << true << true << true << int(Method::WriteInPlace);
    QTest::newRow("read-only folder, someone else's log") << true << file << false << false << false
                                                          << int(Method::WriteInPlaceFallback);
    QTest::newRow("device") << true << QStringLiteral("device") << true << false << false << int(Method::Device);
    // A pipe sets none of the three kind flags in the test, so the row stands for anything that
    // exists but is neither file, device nor folder. Such a target is refused.
    QTest::newRow("pipe") << true << QStringLiteral("pipe") << true << true << false << int(Method::Refuse);
    QTest::newRow("folder") << true << QStringLiteral("folder") << true << true << false << int(Method::Replace);
    QTest::newRow("new log, read-only folder") << false << QString() << false << true << false
                                               << int(Method::Replace);
}

void SaveLogTest::saveMethodKeepsWhatTheUserHas()
{
    QFETCH(bool, exists);
    QFETCH(QString, kind);
    QFETCH(bool, folderWritable);
    QFETCH(bool, owned);
    QFETCH(bool, hardLinked);
    QFETCH(int, method);

    // The facts are filled in by hand and the disk is not touched, so combinations that are hard
    // to set up for real can be checked by any user. The methods are compared as int, which lets
    // QCOMPARE print them without further help.
    LogTarget::Facts facts;
    facts.exists = exists;
    facts.regularFile = kind == QLatin1String("file");
    facts.device = kind == QLatin1String("device");
    facts.folder = kind == QLatin1String("folder");
    facts.folderWritable = folderWritable;
    facts.ownedByUser = owned;
    facts.hardLinked = hardLinked;
    QCOMPARE(int(LogTarget::choose(facts)), method);
}

void SaveLogTest::linksStayLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("hard link") << QStringLiteral("hard");
    QTest::newRow("symbolic link") << QStringLiteral("symbolic");
    QTest::newRow("symbolic link to a link") << QStringLiteral("chain");
    QTest::newRow("symbolic link to no file yet") << QStringLiteral("dangling");
}

void SaveLogTest::linksStayLinks()
{
    QFETCH(QString, link);

    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    const QDir folder(m_folder->path());
    QVERIFY(folder.mkpath(QStringLiteral("logs")));
    const QString real = folder.filePath(QStringLiteral("logs/real.cfl"));
    const QString chosen = folder.filePath(QStringLiteral("chosen.cfl"));
    // The 20000 extra bytes make the earlier log longer than the new one, so a tail left behind
    // would show. In the "dangling" case no file is written, and the save has to create it where
    // the link points.
    if (link != QLatin1String("dangling"))
        writeFile(real, "{\\rtf1 an earlier log, longer than the new one}" + QByteArray(20000, 'x'));
    const QByteArray realName = QFile::encodeName(real);
    const QByteArray chosenName = QFile::encodeName(chosen);
    if (link == QLatin1String("hard")) {
        QVERIFY(::link(realName.constData(), chosenName.constData()) == 0);
    } else if (link == QLatin1String("chain")) {
        // Builds chosen.cfl -> middle.cfl -> logs/real.cfl. The targets are relative and count
        // from the folder the link lies in, not from the working folder of the test.
        const QByteArray middle = QFile::encodeName(folder.filePath(QStringLiteral("middle.cfl")));
        QVERIFY(::symlink("logs/real.cfl", middle.constData()) == 0);
        QVERIFY(::symlink("middle.cfl", chosenName.constData()) == 0);
    } else {
        QVERIFY(::symlink("logs/real.cfl", chosenName.constData()) == 0);
    }
    // For the dangling link there is no file yet and this is 0; it is used only in the hard link
    // case.
    const ino_t inodeBefore = statusOf(real).st_ino;

    m_dialogs->saveAnswer = chosen;
    trigger(*m_window, "Savetext1");

    QCOMPARE(m_dialogs->errors, QStringList());
    const QByteArray rtf = RtfWriter::write(*page->document());
    QCOMPARE(contentOf(real), rtf);
    QCOMPARE(contentOf(chosen), rtf);
    if (link == QLatin1String("hard")) {
        // Both names still name one file.
        QCOMPARE(statusOf(real).st_ino, inodeBefore);
        QCOMPARE(statusOf(chosen).st_ino, inodeBefore);
        // Still two names on one file. Had the save put a new file in place of the chosen name,
        // that name would have a new inode and this count would be 1.
        QCOMPARE(statusOf(real).st_nlink, nlink_t(2));
    } else {
        QVERIFY(QFileInfo(chosen).isSymLink());
    }
    // Counts chosen.cfl, plus middle.cfl in the chain case; the folder "logs" is not a file and
    // does not count. A higher number means that a temporary file was left.
    QCOMPARE(int(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).size()), link == QLatin1String("chain") ? 2 : 1);
    QCOMPARE(QDir(folder.filePath(QStringLiteral("logs"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("real.cfl")});
}

void SaveLogTest::newLogsArePrivateAndEarlierLogsKeepTheirMode_data()
{
    QTest::addColumn<int>("earlierMode"); // 0: no earlier log
    QTest::addColumn<int>("mode");
    QTest::newRow("new log") << 0 << 0600;
    QTest::newRow("earlier log 0644") << 0644 << 0644;
    QTest::newRow("earlier log 0640") << 0640 << 0640;
    QTest::newRow("earlier log 0666") << 0666 << 0666;
}

// The mask is set to 022 for a known start: a file made the ordinary way would get 0666 & ~022 =
// 0644. A new log must end up as 0600, so that mode has to come from the saving code. The 0666 row
// shows the other side: the mask must not narrow the mode of an earlier log.
void SaveLogTest::newLogsArePrivateAndEarlierLogsKeepTheirMode()
{
    QFETCH(int, earlierMode);
    QFETCH(int, mode);

    // A conversation must not become readable by every user of the machine.
    const mode_t savedMask = ::umask(022);
    // The mask belongs to the whole process, so it is put back on each way out, a failed check
    // included.
    const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
    addSampleLines(pageOf(*m_window));
    const QString fileName = m_folder->filePath(QStringLiteral("log.cfl"));
    if (earlierMode != 0) {
        writeFile(fileName, "{\\rtf1 earlier}");
        QVERIFY(::chmod(QFile::encodeName(fileName).constData(), mode_t(earlierMode)) == 0);
    }
    m_dialogs->saveAnswer = fileName;
    trigger(*m_window, "Savetext1");
    QCOMPARE(m_dialogs->errors, QStringList());
    // The mask 07777 drops the file type bits and keeps the permissions together with setuid,
    // setgid and sticky.
    QCOMPARE(int(statusOf(fileName).st_mode & 07777), mode);
}

void SaveLogTest::anotherUsersLogKeepsItsOwner()
{
    // Replacing a log in a shared folder would hand it to the saving user.
    if (::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    addSampleLines(pageOf(*m_window));
    QVERIFY(::chmod(QFile::encodeName(m_folder->path()).constData(), 01777) == 0);
    const QString fileName = m_folder->filePath(QStringLiteral("theirs.cfl"));
    writeFile(fileName, "{\\rtf1 earlier}" + QByteArray(9000, 'x'));
    QVERIFY(::chown(QFile::encodeName(fileName).constData(), Nobody, Nobody) == 0);
    QVERIFY(::chmod(QFile::encodeName(fileName).constData(), 0664) == 0);
    // Owner, mode and inode together show that the file was written in place. A replacement would
    // have a new inode, and would belong to root until given away.
    const ino_t inode = statusOf(fileName).st_ino;

    m_dialogs->saveAnswer = fileName;
    trigger(*m_window, "Savetext1");

    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(contentOf(fileName), RtfWriter::write(*pageOf(*m_window)->document()));
    const struct stat after = statusOf(fileName);
    QCOMPARE(after.st_uid, Nobody);
    QCOMPARE(after.st_ino, inode);
    QCOMPARE(int(after.st_mode & 07777), 0664);
}

// The saving user falls under "others" here, so the last digit of logMode decides: 6 lets "nobody"
// write, 4 does not. In a 0755 folder no file can be created; in a 01777 folder one can, but the
// sticky bit forbids renaming it over root's log. Either way, writing in place is what remains.
void SaveLogTest::anOrdinaryUserWritesInPlaceWhereReplacingIsRefused_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("logMode");
    QTest::addColumn<bool>("saved");
    QTest::newRow("read-only folder, writable log") << 0755 << 0666 << true;
    QTest::newRow("sticky folder, someone else's log") << 01777 << 0666 << true;
    QTest::newRow("read-only folder, read-only log") << 0755 << 0644 << false;
    QTest::newRow("sticky folder, someone else's read-only log") << 01777 << 0644 << false;
}

void SaveLogTest::anOrdinaryUserWritesInPlaceWhereReplacingIsRefused()
{
    QFETCH(int, folderMode);
    QFETCH(int, logMode);
    QFETCH(bool, saved);

    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    // Root owns the folder and the log; "nobody" saves over it.
    const QString folder = m_folder->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    // Opens the way into the temporary folder for "nobody", who could not even reach the log
    // otherwise.
    QVERIFY(::chmod(QFile::encodeName(m_folder->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    const QString fileName = QDir(folder).filePath(QStringLiteral("log.cfl"));
    const QByteArray earlier = "{\\rtf1 earlier}" + QByteArray(9000, 'x');
    writeFile(fileName, earlier);
    QVERIFY(::chmod(QFile::encodeName(fileName).constData(), mode_t(logMode)) == 0);
    const ino_t inode = statusOf(fileName).st_ino;
    const QByteArray rtf = "{\\rtf1 the new log}";

    // Calls saveRtf directly, since a forked child must not use the window. Code 1 is a refusal
    // whose message names the file, code 2 a refusal that does not, so a read-only log has to give
    // exactly 1.
    const int code = runAsNobody([&] {
        try {
            ConversationLog::saveRtf(rtf, fileName);
        } catch (const std::exception &error) {
            // The user is told why, with the system's reason.
            return QString::fromUtf8(error.what()).contains(fileName) ? 1 : 2;
        }
        return 0;
    });

    QCOMPARE(code, saved ? 0 : 1);
    QCOMPARE(contentOf(fileName), saved ? rtf : earlier);
    // The inode must stay the same in both outcomes: after a save because it went in place, after
    // a refusal because nothing was touched.
    QCOMPARE(statusOf(fileName).st_ino, inode);
    QCOMPARE(statusOf(fileName).st_uid, uid_t(0));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("log.cfl")});
}

void SaveLogTest::bothProgramsIgnoreTheFileSizeSignal_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("chat program") << QStringLiteral("confabo");
    QTest::newRow("reader") << QStringLiteral("cfreader");
}

void SaveLogTest::bothProgramsIgnoreTheFileSizeSignal()
{
    // Under a file-size limit, SIGXFSZ would end the program before the failed write reached the
    // error box.
    QFETCH(QString, program);
    QProcess process;
    process.setProgram(QDir(QStringLiteral(CONFABO_BIN_DIR)).filePath(program));
    process.start();
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // Stops the started program on each way out of the test and waits for its end, so that none is
    // left running.
    const auto stop = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished();
    });
    // Polls, because waitForStarted() returns when the program has been launched, which can be
    // before its main() has set the signal.
    QTRY_VERIFY(ignoresSignal(process.processId(), SIGXFSZ));
}

// A link is refused when three things meet: the folder is sticky, everyone may write to it, and
// the link belongs neither to the saving user nor to the folder's owner. The last rows take away
// one condition at a time: 0777 is not sticky, 01775 is not open to everyone, and in both the link
// is followed.
void SaveLogTest::linksAreFollowedAsTheKernelFollowsThem_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderIsNobodys");
    QTest::addColumn<bool>("linkIsNobodys");
    QTest::addColumn<bool>("linkToFolder"); // the link names the folder the log goes in
    QTest::addColumn<bool>("followed");

    // Another user's link in /tmp must not reach the saving user's files.
    QTest::newRow("another user's link in a shared folder") << 01777 << false << true << false << false;
    QTest::newRow("another user's link to a folder, in a shared folder") << 01777 << false << true << true << false;
    QTest::newRow("own link in a shared folder") << 01777 << false << false << false << true;
    QTest::newRow("own link to a folder, in a shared folder") << 01777 << false << false << true << true;
    QTest::newRow("the folder owner's link in a shared folder") << 01777 << true << true << false << true;
    QTest::newRow("another user's link, folder not sticky") << 0777 << false << true << false << true;
    QTest::newRow("another user's link, sticky folder not everyone's to write") << 01775 << false << true << false
                                                                                 << true;
}

void SaveLogTest::linksAreFollowedAsTheKernelFollowsThem()
{
    QFETCH(int, folderMode);
    QFETCH(bool, folderIsNobodys);
    QFETCH(bool, linkIsNobodys);
    QFETCH(bool, linkToFolder);
    QFETCH(bool, followed);

    if (::geteuid() != 0)
        QSKIP("needs root to give a link to another user");
    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    const QDir folder(m_folder->path());
    QVERIFY(folder.mkpath(QStringLiteral("victim")) && folder.mkpath(QStringLiteral("shared")));
    const QString victim = folder.filePath(QStringLiteral("victim/notes.cfl"));
    const QByteArray earlier = "{\\rtf1 the victim's own notes}" + QByteArray(4000, 'x');
    writeFile(victim, earlier);
    const QString shared = folder.filePath(QStringLiteral("shared"));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), mode_t(folderMode)) == 0);
    if (folderIsNobodys)
        makeOwned(shared, Nobody, 0);
    // Two shapes of the same route. Either shared/chat.cfl points to ../victim/notes.cfl, or
    // shared/place points to ../victim and the chosen name is shared/place/notes.cfl. In the
    // second one the last part of the name is no link, so the folders on the way have to be looked
    // at as well.
    const QString link = folder.filePath(linkToFolder ? QStringLiteral("shared/place") : QStringLiteral("shared/chat.cfl"));
    QVERIFY(::symlink(linkToFolder ? "../victim" : "../victim/notes.cfl", QFile::encodeName(link).constData()) == 0);
    // Root creates the link and then gives it away; makeOwned changes the link and leaves the
    // victim's file alone.
    if (linkIsNobodys)
        makeOwned(link, Nobody, 0);
    const QString chosen = linkToFolder ? QDir(link).filePath(QStringLiteral("notes.cfl")) : link;
    // Compared below only when the link is refused. When it is followed, the file is the saving
    // user's own and may be replaced, which can change its inode.
    const ino_t inode = statusOf(victim).st_ino;

    m_dialogs->saveAnswer = chosen;
    trigger(*m_window, "Savetext1");

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QDir(folder.filePath(QStringLiteral("victim"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("notes.cfl")});
    // QDir::System makes the listing include links that lead nowhere. The link must be the one
    // entry: no temporary file may be left in the shared folder.
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(link).fileName()});
    if (followed) {
        QCOMPARE(m_dialogs->errors, QStringList());
        QCOMPARE(contentOf(victim), RtfWriter::write(*page->document()));
    } else {
        QCOMPARE(m_dialogs->errors.size(), 1);
        const QString error = m_dialogs->errors.value(0);
        // The message names the link and not the file behind it. For the link to a folder that is
        // shared/place, although the user chose a name inside it.
        QVERIFY2(error.contains(QStringLiteral("\"%1\" is a link that another user made in a shared folder").arg(link)),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Nothing was written.")), qPrintable(error));
        QCOMPARE(contentOf(victim), earlier);
        QCOMPARE(statusOf(victim).st_ino, inode);
    }
}

void SaveLogTest::aChainOfLinksEndsWhereTheKernelsEnds_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("followed");
    QTest::newRow("one link") << 1 << true;
    QTest::newRow("40 links, the kernel's limit") << 40 << true;
    QTest::newRow("41 links") << 41 << false;
    QTest::newRow("100 links") << 100 << false;
}

// A chain the kernel would give up on is refused, and the links stay as they are.
void SaveLogTest::aChainOfLinksEndsWhereTheKernelsEnds()
{
    QFETCH(int, links);
    QFETCH(bool, followed);

    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    const QDir folder(m_folder->path());
    const QString real = folder.filePath(QStringLiteral("real.cfl"));
    const QByteArray earlier = "{\\rtf1 earlier}";
    writeFile(real, earlier);
    // Builds link1 -> link2 -> ... -> real.cfl; with links = 1, link1 names real.cfl at once. Each
    // link is made before its target exists, which symlink allows.
    for (int i = 1; i <= links; ++i) {
        const QByteArray target = i == links ? QByteArray("real.cfl") : "link" + QByteArray::number(i + 1);
        QVERIFY(::symlink(target.constData(), QFile::encodeName(folder.filePath(QStringLiteral("link%1").arg(i))).constData()) == 0);
    }
    const QString chosen = folder.filePath(QStringLiteral("link1"));
    // The kernel agrees.
    QCOMPARE(QFile(chosen).open(QIODevice::ReadOnly), followed);

    m_dialogs->saveAnswer = chosen;
    trigger(*m_window, "Savetext1");

    if (followed) {
        QCOMPARE(m_dialogs->errors, QStringList());
        QCOMPARE(contentOf(real), RtfWriter::write(*page->document()));
    } else {
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors.value(0).contains(systemReason(ELOOP)), qPrintable(m_dialogs->errors.value(0)));
        QCOMPARE(contentOf(real), earlier);
    }
    QVERIFY(QFileInfo(chosen).isSymLink());
    // All the links plus real.cfl: 41 entries for 40 links. QDir::System is needed for the chains
    // that are too long, because those links cannot be resolved and would be left out.
    QCOMPARE(int(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).size()), links + 1);
}

void SaveLogTest::aLinkLoopStaysALink_data()
{
    QTest::addColumn<QString>("loop");
    QTest::newRow("link to itself") << QStringLiteral("self");
    QTest::newRow("two links naming each other") << QStringLiteral("pair");
    QTest::newRow("folder link to itself on the way") << QStringLiteral("folder");
}

void SaveLogTest::aLinkLoopStaysALink()
{
    QFETCH(QString, loop);

    addSampleLines(pageOf(*m_window));
    const QDir folder(m_folder->path());
    const QString chosen = folder.filePath(QStringLiteral("chat.cfl"));
    const QString other = folder.filePath(QStringLiteral("other.cfl"));
    // The link that has to survive. In the "folder" case it is not the chosen name but a folder on
    // the way to it, so it is set anew below.
    QString link = chosen;
    if (loop == QLatin1String("self")) {
        QVERIFY(::symlink("chat.cfl", QFile::encodeName(chosen).constData()) == 0);
    } else if (loop == QLatin1String("pair")) {
        QVERIFY(::symlink("other.cfl", QFile::encodeName(chosen).constData()) == 0);
        QVERIFY(::symlink("chat.cfl", QFile::encodeName(other).constData()) == 0);
    } else {
        link = folder.filePath(QStringLiteral("round"));
        QVERIFY(::symlink("round", QFile::encodeName(link).constData()) == 0);
    }

    // In the "folder" case the name is round/chat.cfl, where "round" points to itself. The loop is
    // met before the last part of the path is reached.
    m_dialogs->saveAnswer = loop == QLatin1String("folder") ? QDir(link).filePath(QStringLiteral("chat.cfl")) : chosen;
    trigger(*m_window, "Savetext1");

    QCOMPARE(m_dialogs->errors.size(), 1);
    // Loops must give the system's ELOOP text, the same reason as a chain that is too long.
    QVERIFY2(m_dialogs->errors.value(0).contains(systemReason(ELOOP)), qPrintable(m_dialogs->errors.value(0)));
    QVERIFY(QFileInfo(link).isSymLink());
    if (loop == QLatin1String("pair"))
        QVERIFY(QFileInfo(other).isSymLink());
    // No file was made in place of a link, nor beside it.
    QCOMPARE(int(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).size()),
             loop == QLatin1String("pair") ? 2 : 1);
}

void SaveLogTest::writingInPlaceOnAFullDiskKeepsTheEarlierLog_data()
{
    QTest::addColumn<QString>("log");   // why it is written in place
    QTest::addColumn<QString>("limit"); // what stops the write
    QTest::addColumn<QString>("reason");

    // Two reasons for writing in place times two ways to stop the write make four rows. The
    // reasons differ: a full disk gives ENOSPC, the size limit EFBIG.
    for (const QString &log : {QStringLiteral("hard-linked log"), QStringLiteral("another user's log")}) {
        QTest::addRow("%s, full disk", qPrintable(log)) << log << QStringLiteral("disk") << systemReason(ENOSPC);
        QTest::addRow("%s, file size limit", qPrintable(log)) << log << QStringLiteral("size") << systemReason(EFBIG);
    }
}

void SaveLogTest::writingInPlaceOnAFullDiskKeepsTheEarlierLog()
{
    QFETCH(QString, log);
    QFETCH(QString, limit);
    QFETCH(QString, reason);

    const bool hardLinked = log == QLatin1String("hard-linked log");
    // Only the hard-linked log under a size limit works without root; mounting a disk and giving a
    // file away both need it.
    if (::geteuid() != 0 && (limit == QLatin1String("disk") || !hardLinked))
        QSKIP("needs root to mount a small disk or to give a log to another user");
    const QString disk = m_folder->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    const QString fileName = QDir(disk).filePath(QStringLiteral("log.cfl"));
    const QString otherName = QDir(disk).filePath(QStringLiteral("same.cfl"));
    const QByteArray earlier = "{\\rtf1 an earlier log that must survive}" + QByteArray(3000, 'x');
    // Far more than the room left.
    QByteArray rtf = "{\\rtf1 " + QByteArray(200000, 'n') + "}";

    // The checks run in a child: the small disk exists in its mount namespace only. Each failed
    // check ends it with its own code.
    const int code = runInChild([&]() -> int {
        // The disk has 64 KiB = 65536 bytes. The earlier log of about 3000 bytes fits, the new one
        // of 200008 bytes does not. For the size limit the folder stays an ordinary one.
        if (limit == QLatin1String("disk") && !mountSmallDisk(disk, "size=64k,mode=1777"))
            return 90;
        {
            // The block closes the file, so the earlier log is really on the disk before it is
            // linked, given away or inspected.
            QFile file(fileName);
            if (!file.open(QIODevice::WriteOnly) || file.write(earlier) != earlier.size())
                return 91;
        }
        if (hardLinked && ::link(QFile::encodeName(fileName).constData(), QFile::encodeName(otherName).constData()) != 0)
            return 92;
        if (!hardLinked && ::chown(QFile::encodeName(fileName).constData(), Nobody, Nobody) != 0)
            return 93;
        // Makes sure that the log is one that gets written in place. If the choice were different,
        // the checks below would pass or fail for another way of saving.
        if (LogTarget::choose(LogTarget::inspect(QFile::encodeName(fileName))) != LogTarget::Method::WriteInPlace)
            return 94;
        const struct stat before = statusOf(fileName);
        // The disk is filled after the log is on it, so the earlier log keeps its room and the new
        // one finds none to grow into.
        if (limit == QLatin1String("disk"))
            fillDisk(disk);
        std::optional<FileSizeLimit> sizeLimit;
        // 16384 bytes lie above the earlier log and far below the new one. The limit starts after
        // the setting up, which therefore runs without it.
        if (limit == QLatin1String("size"))
            sizeLimit.emplace(16384);
        QString error;
        try {
            ConversationLog::saveRtf(rtf, fileName);
            return 1; // saved although there is no room
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        sizeLimit.reset();
        if (!error.contains(fileName) || !error.contains(reason))
            return 2;
        if (!error.contains(QStringLiteral("The earlier log is unchanged.")))
            return 3;
        if (contentOf(fileName) != earlier)
            return 4;
        const struct stat after = statusOf(fileName);
        // Same inode, link count and owner: the file was not swapped for a copy with equal
        // content, which the comparison of bytes alone would not notice.
        if (after.st_ino != before.st_ino || after.st_nlink != before.st_nlink || after.st_uid != before.st_uid)
            return 5;
        if (hardLinked && contentOf(otherName) != earlier)
            return 6;
        return 0;
    });
    // Code 90 means that the small disk could not be mounted, so nothing was tested and the row is
    // skipped. The other codes are failures, and each names the step that gave it.
    if (code == 90)
        QSKIP("no private mount namespace here");
    QCOMPARE(code, 0);
}

// The room is reserved before a byte of the earlier log goes. In place means over the file that is
// there: it is never created (O_CREAT is refused over another user's file in a sticky folder, and
// would make a file where one has gone), and a link that appeared since is not followed.
void SaveLogTest::writingInPlaceNeverCreatesNorFollows()
{
    const QDir folder(m_folder->path());
    const QString gone = folder.filePath(QStringLiteral("gone.cfl"));
    // writeInPlace reports through its outcome instead of throwing. For a name without a file it
    // gives ENOENT and leaves the folder as it was.
    LogFileWriter::Outcome outcome = LogFileWriter::writeInPlace(QFile::encodeName(gone), "{\\rtf1 new}");
    QVERIFY(!outcome.written);
    QCOMPARE(outcome.reason, systemReason(ENOENT));
    QVERIFY(!QFileInfo::exists(gone));

    const QString target = folder.filePath(QStringLiteral("target.cfl"));
    writeFile(target, "{\\rtf1 earlier}");
    const QString link = folder.filePath(QStringLiteral("link.cfl"));
    QVERIFY(::symlink("target.cfl", QFile::encodeName(link).constData()) == 0);
    outcome = LogFileWriter::writeInPlace(QFile::encodeName(link), "{\\rtf1 new}");
    QVERIFY(!outcome.written);
    QCOMPARE(contentOf(target), QByteArray("{\\rtf1 earlier}"));
    // replace() does not follow the link either: it reports success while target.cfl keeps its
    // content. So a chosen link has to be resolved before its path comes here, or the save would
    // miss the file that the link names.
    outcome = LogFileWriter::replace(QFile::encodeName(link), "{\\rtf1 new}");
    QVERIFY(outcome.written);
    QCOMPARE(contentOf(target), QByteArray("{\\rtf1 earlier}"));

    // A log shorter than the earlier one leaves none of the earlier tail.
    outcome = LogFileWriter::writeInPlace(QFile::encodeName(target), "{}");
    QVERIFY(outcome.written);
    // Two bytes over an earlier log of 15: the file has to be cut to the new length after the
    // writing.
    QCOMPARE(contentOf(target), QByteArray("{}"));
}

// The notice depends on two things: whose log it is and which read bits it has. For another user's
// log 0666 names everyone, 0660 the owner and the group, 0600 the owner alone. The user's own log
// gives no notice in any of these modes.
void SaveLogTest::aLogOthersCanReadSaysWhoCanReadIt_data()
{
    QTest::addColumn<bool>("nobodys");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("readers"); // empty: nothing to tell

    QTest::newRow("another user's log, everyone may read") << true << 0666 << QStringLiteral("every user of this computer");
    QTest::newRow("another user's log, its group may read") << true << 0660
                                                            << QStringLiteral("that user and the members of the group \"nogroup\"");
    QTest::newRow("another user's log, its owner only") << true << 0600 << QStringLiteral("that user");
    // The user's own log keeps the mode its owner gave it, as when it is replaced.
    QTest::newRow("own log, everyone may read") << false << 0644 << QString();
    QTest::newRow("own log, its group may read") << false << 0640 << QString();
    QTest::newRow("own log, its owner only") << false << 0600 << QString();
}

void SaveLogTest::aLogOthersCanReadSaysWhoCanReadIt()
{
    QFETCH(bool, nobodys);
    QFETCH(int, mode);
    QFETCH(QString, readers);

    if (nobodys && ::geteuid() != 0)
        QSKIP("needs root to give a log to another user");
    ConversationPage *page = pageOf(*m_window);
    addSampleLines(page);
    QVERIFY(::chmod(QFile::encodeName(m_folder->path()).constData(), 01777) == 0);
    const QString fileName = m_folder->filePath(QStringLiteral("theirs.cfl"));
    writeFile(fileName, "{\\rtf1 earlier}");
    // The mode is set while the file still belongs to the user running the test; the new owner
    // comes after.
    QVERIFY(::chmod(QFile::encodeName(fileName).constData(), mode_t(mode)) == 0);
    if (nobodys)
        makeOwned(fileName, Nobody, 0);
    // Their group's name as the system gives it.
    if (const group *nobodysGroup = ::getgrgid(Nobody))
        readers.replace(QStringLiteral("nogroup"), QString::fromLocal8Bit(nobodysGroup->gr_name));

    m_dialogs->saveAnswer = fileName;
    trigger(*m_window, "Savetext1");

    QCOMPARE(m_dialogs->errors, QStringList());
    QCOMPARE(contentOf(fileName), RtfWriter::write(*page->document()));
    // The save itself succeeds in each row. What differs is whether a single notice follows it,
    // under the program's caption, and not as an error.
    if (readers.isEmpty()) {
        QCOMPARE(m_dialogs->messages, QStringList());
    } else {
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->captions, QStringList{Caption});
        QCOMPARE(m_dialogs->messages.value(0),
                 QStringLiteral("The conversation was saved into \"%1\", which belongs to the user \"nobody\": %2 can read it.")
                     .arg(fileName, readers));
    }
}

// Supplies main() with a QApplication, which the windows and dialogs here need. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(SaveLogTest)
#include "tst_savelog.moc"
