// The installation: `cmake --install` of this build tree into a fresh folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <utility>

namespace {

// Reads an Exec value back to its arguments: the value's escapes, then double quotes with their
// backslash escapes, %% for a literal % (field codes such as %f stay as they are).
QStringList execArguments(const QString &value)
{
    // The order of the two passes matters: halving the backslash pairs first leaves exactly the
    // escapes that the quote parser below expects. Four backslashes in the file become two here
    // and one inside quotes; two backslashes before a double quote become one, which then makes
    // that quote a literal character.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Only a pair is shortened, by skipping its first half. A lone backslash, or one at the
        // very end, is kept for the second pass.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\\'))
            ++i;
        unescaped.append(value.at(i));
    }
    QStringList arguments;
    QString argument;
    bool inQuotes = false;
    // Tells an empty argument from a gap. An empty pair of quotes sets it and so yields an empty
    // argument, while the second of two spaces in a row finds it false and adds nothing.
    bool started = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                // The character after a backslash is taken literally, so an escaped quote does not
                // close the quoted part. A backslash that ends the value has nothing to escape and
                // stands for itself.
                if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
                    ++i;
                argument.append(unescaped.at(i));
            }
        } else if (c == QLatin1Char(' ')) {
            // The exchange hands over the finished argument and leaves an empty one for the next,
            // so no text carries over.
            if (started)
                arguments.append(std::exchange(argument, QString()));
            started = false;
        } else if (c == QLatin1Char('"')) {
            // Quotes switch the mode but do not delimit: ab"c d" comes out as the single argument
            // abc d, because only a space outside quotes ends one.
            inQuotes = started = true;
        } else {
            argument.append(c);
            started = true;
        }
    }
    // The last argument has no space after it to push it into the list.
    if (started)
        arguments.append(argument);
    // This runs after the split, when quoting no longer plays a part: 100%% becomes 100%.
    for (QString &each : arguments) {
        if (each != QLatin1String("%f"))
            each.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    return arguments;
}

// The lines of a desktop entry, checked for the parts every entry of ours has.
QStringList desktopEntryLines(const QString &fileName)
{
    QFile entry(fileName);
    // A file that cannot be opened gives the same empty list as one without lines, so callers
    // check for content before they take the first line.
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An empty result means there is nothing to report, which includes a machine without the
// validator: there the remaining checks of the entry still count and only this one drops out.
QString validatorComplaint(const QString &fileName)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        return QString();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, {fileName});
    // This is also false when the process could not be started, not only after the 60 seconds.
    if (!process.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromLocal8Bit(process.readAll());
    // Hints are suggestions; errors and warnings are not.
    if (process.exitCode() != 0 || output.contains(QLatin1String("error:")) || output.contains(QLatin1String("warning:")))
        return output.isEmpty() ? QStringLiteral("desktop-file-validate failed") : output;
    return QString();
}

} // namespace

// Every test installs the build tree again into its own temporary folder, so the tests share no
// state and can run in any order or alone. The static helpers return text instead of asserting,
// because a failed QVERIFY only leaves the function it stands in.
class InstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the two slots by name: the one ending in _data fills the table, and the other
    // runs once per row.
    void programsAndHelpDataSitSideBySide_data();
    void programsAndHelpDataSitSideBySide();
#ifdef CONFABO_DESKTOP_ENTRIES
    // moc evaluates this condition too. If it does not see the definition, these slots are left
    // out of the run without an error.
    void desktopEntriesStartTheInstalledPrograms_data();
    void desktopEntriesStartTheInstalledPrograms();
    void logFileTypeIsRegistered();
    void packageLayoutKeepsProgramsApartFromDesktopFiles();
#endif

private:
    static QString install(const QString &prefix);
    static QString run(const QString &program, const QStringList &arguments);
};

QString InstallTest::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started ends up here as well as one that runs past two minutes; the
    // error string tells the two apart.
    if (!process.waitForFinished(120000))
        return program + QStringLiteral(" did not finish: ") + process.errorString();
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll());
    return QString();
}

QString InstallTest::install(const QString &prefix)
{
    // The prefix given here takes the place of the configured one for this run only. The arguments
    // go to the process as a list, with no shell between, so a prefix with spaces or quotes
    // arrives as one argument.
    return run(QStringLiteral(CONFABO_CMAKE_COMMAND),
               {QStringLiteral("--install"), QStringLiteral(CONFABO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
}

void InstallTest::programsAndHelpDataSitSideBySide_data()
{
    QTest::addColumn<QString>("prefixName");
    QTest::newRow("plain") << QStringLiteral("prefix");
    QTest::newRow("space") << QStringLiteral("my programs");
}

void InstallTest::programsAndHelpDataSitSideBySide()
{
    // The programs find the help data file through their own folder, so it must be their sibling.
    QFETCH(QString, prefixName);
    // The folder is deleted when this object goes out of scope, also when a failed check returns
    // early, so it has to live until the last check.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString prefix = QDir(root.path()).filePath(prefixName);
    const QString failure = install(prefix);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QDir bin(QDir(prefix).filePath(QStringLiteral(CONFABO_INSTALL_BINDIR)));
    for (const QString &program : {QStringLiteral("confabo"), QStringLiteral("cfreader")}) {
        const QFileInfo installed(bin.filePath(program));
        QVERIFY2(installed.isFile() && installed.isExecutable(), qPrintable(installed.filePath()));
    }
    // Both files are opened without the Text flag, so the comparison is byte for byte with no line
    // ending translated.
    QFile installedHelp(bin.filePath(QStringLiteral("127982071.dat")));
    QVERIFY(installedHelp.open(QIODevice::ReadOnly));
    QFile builtHelp(QStringLiteral(CONFABO_BIN_DIR "/127982071.dat"));
    QVERIFY(builtHelp.open(QIODevice::ReadOnly));
    const QByteArray helpData = installedHelp.readAll();
    QCOMPARE(helpData, builtHelp.readAll());
    QVERIFY(helpData.startsWith("{\\rtf1"));
    // The support address of the build stands in it, not the placeholder.
    QVERIFY(!helpData.contains("@CONFABO_"));
}

#ifdef CONFABO_DESKTOP_ENTRIES
void InstallTest::desktopEntriesStartTheInstalledPrograms_data()
{
    QTest::addColumn<QString>("prefixName");
    QTest::newRow("plain") << QStringLiteral("prefix");
    QTest::newRow("space") << QStringLiteral("my programs");
    // This row needs every layer of the Exec encoding. A dollar sign written with two backslashes
    // loses one in the first pass of execArguments and the other inside the quotes, and 100%%
    // returns to 100%, so the path must come back exactly as given here.
    QTest::newRow("quote, dollar, percent") << QStringLiteral("it's \"$HOME\" 100%");
}

void InstallTest::desktopEntriesStartTheInstalledPrograms()
{
    // An Exec line written for the configured prefix would start nothing after --prefix.
    QFETCH(QString, prefixName);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString prefix = QDir(root.path()).filePath(prefixName);
    const QString failure = install(prefix);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QDir share(QDir(prefix).filePath(QStringLiteral(CONFABO_INSTALL_DATAROOTDIR)));
    for (const QString &program : {QStringLiteral("confabo"), QStringLiteral("cfreader")}) {
        const QString entryFile = share.filePath(QStringLiteral("applications/%1.desktop").arg(program));
        const QStringList lines = desktopEntryLines(entryFile);
        // Has to come before first(), which must not be called on an empty list.
        QVERIFY2(!lines.isEmpty(), qPrintable(entryFile));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Icon=") + program));

        // The anchor keeps out keys that merely end in the same letters, such as TryExec=.
        const QStringList execLines = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(execLines.size(), 1);
        // Drops the five characters of "Exec=" and decodes the rest, so the path is compared as a
        // program launcher would see it, not in its escaped form.
        const QStringList arguments = execArguments(execLines.first().mid(5));
        QVERIFY(!arguments.isEmpty());
        QCOMPARE(arguments.first(), QDir(prefix).filePath(QStringLiteral(CONFABO_INSTALL_BINDIR "/") + program));
        QVERIFY(QFileInfo(arguments.first()).isExecutable());
        // The reader takes the log a file manager hands it; the chat program takes nothing.
        const bool isReader = program == QLatin1String("cfreader");
        QCOMPARE(arguments.mid(1), isReader ? QStringList{QStringLiteral("%f")} : QStringList());
        // Comparing the two truths checks both directions: the reader must declare the type, and
        // the chat program must not.
        QCOMPARE(lines.contains(QStringLiteral("MimeType=application/x-confabo-log;")), isReader);

        const QString complaint = validatorComplaint(entryFile);
        QVERIFY2(complaint.isEmpty(), qPrintable(complaint));

        // The size is invalid for a missing or unreadable image, so this one comparison also
        // proves that the icon is there.
        QImageReader icon(share.filePath(QStringLiteral("icons/hicolor/32x32/apps/%1.png").arg(program)));
        QCOMPARE(icon.size(), QSize(32, 32));
    }
}

void InstallTest::logFileTypeIsRegistered()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString prefix = QDir(root.path()).filePath(QStringLiteral("prefix"));
    const QString failure = install(prefix);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QDir share(QDir(prefix).filePath(QStringLiteral(CONFABO_INSTALL_DATAROOTDIR)));

    QFile description(share.filePath(QStringLiteral("mime/packages/confabo121.xml")));
    QVERIFY(description.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&description);
    // Values are collected over the whole document and compared as complete lists, so an extra
    // type, pattern or parent fails just as a missing one does.
    QStringList types, globs, parents, magic;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("mime-type"))
            types << attributes.value(QLatin1String("type")).toString();
        else if (xml.name() == QLatin1String("glob"))
            globs << attributes.value(QLatin1String("pattern")).toString();
        else if (xml.name() == QLatin1String("sub-class-of"))
            parents << attributes.value(QLatin1String("type")).toString();
        else if (xml.name() == QLatin1String("match"))
            magic << attributes.value(QLatin1String("value")).toString();
    }
    // Malformed XML also ends the loop above, with the lists only partly filled; this check comes
    // first so that the parser's message is what gets reported.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(types, QStringList{QStringLiteral("application/x-confabo-log")});
    QCOMPARE(globs, QStringList{QStringLiteral("*.cfl")});
    QCOMPARE(parents, QStringList{QStringLiteral("application/rtf")});
    // A saved log starts like every RTF document: "{\rtf", its backslash escaped in the value.
    QCOMPARE(magic, QStringList{QStringLiteral("{\\\\rtf")});

    // Icons of file types are looked up by the type's name with the slash turned into a hyphen.
    QImageReader icon(share.filePath(QStringLiteral("icons/hicolor/32x32/mimetypes/application-x-confabo-log.png")));
    QCOMPARE(icon.size(), QSize(32, 32));

    // The database tool is what the desktop runs over the description once it is installed.
    const QString updater = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    // By now the description and its icon have been checked; the skip leaves out only what needs
    // the tool.
    if (updater.isEmpty())
        QSKIP("update-mime-database is not installed");
    // The tool takes the mime folder itself, reads the packages folder in it and writes its
    // results beside that.
    const QString mime = share.filePath(QStringLiteral("mime"));
    const QString updated = run(updater, {mime});
    QVERIFY2(updated.isEmpty(), qPrintable(updated));
    QFile globs2(QDir(mime).filePath(QStringLiteral("globs2")));
    QVERIFY(globs2.open(QIODevice::ReadOnly | QIODevice::Text));
    // Each line there reads weight:type:pattern. The search text starts at the first colon, so any
    // weight will do.
    QVERIFY(globs2.readAll().contains(":application/x-confabo-log:*.cfl"));
    QFile subclasses(QDir(mime).filePath(QStringLiteral("subclasses")));
    QVERIFY(subclasses.open(QIODevice::ReadOnly | QIODevice::Text));
    QVERIFY(subclasses.readAll().contains("application/x-confabo-log application/rtf"));
}

// The Debian package keeps the programs in their own folder and the desktop files where the
// desktop looks; the install script takes the second folder from CONFABO_DESKTOP_DATADIR.
void InstallTest::packageLayoutKeepsProgramsApartFromDesktopFiles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString programs = QDir(root.path()).filePath(QStringLiteral("opt/confabo121"));
    const QString desktop = QDir(root.path()).filePath(QStringLiteral("usr/share"));
    // Runs the generated install script directly instead of through --install, so that both
    // folders can be set. The definitions must stand before -P, or the script would not see them.
    const QString failure = run(QStringLiteral(CONFABO_CMAKE_COMMAND),
                                {QStringLiteral("-DCMAKE_INSTALL_PREFIX=") + programs,
                                 QStringLiteral("-DCONFABO_DESKTOP_DATADIR=") + desktop, QStringLiteral("-P"),
                                 QStringLiteral(CONFABO_BUILD_DIR "/cmake_install.cmake")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QVERIFY(QFileInfo(QDir(programs).filePath(QStringLiteral(CONFABO_INSTALL_BINDIR "/cfreader"))).isExecutable());
    // With the desktop folder given separately, nothing of it may land under the programs' prefix.
    QVERIFY(!QFileInfo::exists(QDir(programs).filePath(QStringLiteral(CONFABO_INSTALL_DATAROOTDIR))));
    const QStringList lines = desktopEntryLines(QDir(desktop).filePath(QStringLiteral("applications/cfreader.desktop")));
    const QStringList execLines = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
    QCOMPARE(execLines.size(), 1);
    // The entry lies in one tree and the program in the other, so the Exec line must carry the
    // full path into the programs' folder.
    QCOMPARE(execArguments(execLines.first().mid(5)),
             (QStringList{QDir(programs).filePath(QStringLiteral(CONFABO_INSTALL_BINDIR "/cfreader")), QStringLiteral("%f")}));
    QVERIFY(QFileInfo::exists(QDir(desktop).filePath(QStringLiteral("mime/packages/confabo121.xml"))));
    QVERIFY(QFileInfo::exists(QDir(desktop).filePath(QStringLiteral("icons/hicolor/32x32/apps/confabo.png"))));
}
#endif

// Runs without a GUI application, so the tests need no display; reading image sizes works without
// one.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
