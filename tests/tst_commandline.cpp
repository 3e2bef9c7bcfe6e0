// The command lines of both programs: --help, --version, a file for the reader, the rest refused.
#include "commandline.h"

#include <QProcess>
#include <QTest>

// Feeds argument lists to parseCommandLine in process, then starts the built programs to see the
// same behaviour from outside. Qt Test calls each _data slot first and runs its partner once per
// row, so the columns a row fills must match in order and type what the partner fetches. The
// decoded and the raw-byte overloads are tested apart, the second for file names that decoding
// would damage. The slots share no state, so a row can be added or run alone.
class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void localFileNames_data();
    void localFileNames();
    void programs_data();
    void programs();
};

void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("output"); // a part of what is printed

    // An empty expected output matches any text in the contains check; for such rows the isEmpty
    // check in parse() is the one that proves nothing is printed.
    QTest::newRow("nothing") << QStringList{"cfreader"} << true << 0 << QStringList{} << "";
    QTest::newRow("a file") << QStringList{"cfreader", "a log.cfl"} << true << 0 << QStringList{"a log.cfl"} << "";
    // After "--" even a word that looks like an option must be taken as a file name.
    QTest::newRow("a file after --") << QStringList{"cfreader", "--", "--help"} << true << 0 << QStringList{"--help"} << "";
    // "fusion" is the value of -style. Counted as a file it would make two with x.cfl, one over
    // the limit of 1, and the row would end with code 2.
    QTest::newRow("toolkit option") << QStringList{"cfreader", "-style", "fusion", "x.cfl"} << true << 0
                                    << QStringList{"x.cfl"} << "";
    // The program is given with its full path, yet the usage line must carry only the last part,
    // cfreader.
    QTest::newRow("--help") << QStringList{"/opt/confabo/bin/cfreader", "--help"} << false << 0 << QStringList{}
                            << "Usage: cfreader [options] [FILE]";
    QTest::newRow("-h") << QStringList{"cfreader", "-h", "x.cfl"} << false << 0 << QStringList{} << "Usage: cfreader";
    QTest::newRow("--version") << QStringList{"cfreader", "--version"} << false << 0 << QStringList{}
                               << "cfreader 1.2.3\n";
    // The message names the option without its dashes, and a blank line parts it from the usage
    // text.
    QTest::newRow("unknown option") << QStringList{"cfreader", "--bogus"} << false << 2 << QStringList{}
                                    << "cfreader: Unknown option 'bogus'.\n\nUsage: cfreader";
    QTest::newRow("two files") << QStringList{"cfreader", "a.cfl", "b.cfl"} << false << 2 << QStringList{}
                               << "Usage: cfreader";
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QStringList, files);
    QFETCH(QString, output);

    CommandLineSyntax syntax;
    syntax.description = QStringLiteral("Reads logs.");
    syntax.versionText = QStringLiteral("1.2.3");
    syntax.maxFiles = 1;
    syntax.fileName = QStringLiteral("FILE");
    syntax.fileHelp = QStringLiteral("The log to open.");
    const CommandLine commandLine = parseCommandLine(arguments, syntax);
    QCOMPARE(commandLine.run, run);
    QCOMPARE(commandLine.exitCode, exitCode);
    QCOMPARE(commandLine.files, files);
    QVERIFY2(commandLine.output.contains(output), qPrintable(commandLine.output));
    // Output and running exclude each other: a command line either lets the program run silently
    // or has something to print and ends it.
    QCOMPARE(commandLine.output.isEmpty(), run);
}

void CommandLineTest::localFileNames_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("UTF-8") << QByteArrayList{"cfreader", "caf\xc3\xa9.cfl"} << QByteArray("caf\xc3\xa9.cfl");
    QTest::newRow("Latin-1, not UTF-8") << QByteArrayList{"cfreader", "/tmp/caf\xe9.cfl"} << QByteArray("/tmp/caf\xe9.cfl");
    // Neither \xfe nor \xff is valid UTF-8, so decoded as UTF-8 both names read the same. A search
    // for the file by its decoded text would stop at the option's value, \xfe.cfl; the row demands
    // \xff.cfl.
    QTest::newRow("after an option that reads the same")
        << QByteArrayList{"cfreader", "-qwindowtitle", "\xfe.cfl", "\xff.cfl"} << QByteArray("\xff.cfl");
    QTest::newRow("none") << QByteArrayList{"cfreader"} << QByteArray();
}

// A file name that is not valid UTF-8 was turned into stand-in characters, and the reader then
// looked for a file of that other name.
void CommandLineTest::localFileNames()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, file);
    // The pointers lead into the byte arrays held by arguments, so that list must stay alive and
    // unchanged until parsing is done.
    QList<char *> argv;
    for (QByteArray &argument : arguments)
        argv.append(argument.data());
    CommandLineSyntax syntax;
    syntax.maxFiles = 1;
    syntax.fileName = QStringLiteral("FILE");
    const CommandLine commandLine = parseCommandLine(int(argv.size()), argv.data(), syntax);
    QVERIFY(commandLine.run);
    QCOMPARE(commandLine.localFiles, file.isEmpty() ? QByteArrayList{} : QByteArrayList{file});
    // The decoded and raw lists must stay equally long, also when both are empty.
    QCOMPARE(commandLine.files.size(), commandLine.localFiles.size());
}

void CommandLineTest::programs_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of standard output
    QTest::addColumn<QString>("err"); // a part of standard error

    for (const QString &program : {QStringLiteral("cfreader"), QStringLiteral("confabo")}) {
        const QByteArray name = program.toLatin1();
        QTest::addRow("%s --help", name.constData()) << program << QStringList{"--help"} << 0
                                                      << QStringLiteral("Usage: %1 [options]").arg(program) << "";
        QTest::addRow("%s --version", name.constData()) << program << QStringList{"--version"} << 0
                                                         << QStringLiteral("%1 (").arg(program) << "";
        // A refusal puts its usage text on standard error, where --help uses standard output.
        QTest::addRow("%s --bogus", name.constData()) << program << QStringList{"--bogus"} << 2 << ""
                                                       << QStringLiteral("Usage: %1 [options]").arg(program);
    }
    QTest::newRow("cfreader help names FILE") << "cfreader" << QStringList{"--help"} << 0 << "[FILE]" << "";
    QTest::newRow("cfreader version") << "cfreader" << QStringList{"-v"} << 0 << "Version 0.9.1. Build 3" << "";
    QTest::newRow("cfreader two files") << "cfreader" << QStringList{"a.cfl", "b.cfl"} << 2 << ""
                                        << "Too many arguments.";
}

// Each program prints and ends before it opens a window.
void CommandLineTest::programs()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the programs start without a display; the rest of the
    // environment is passed on as it is.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CONFABO_BIN_DIR "/") + program, arguments);
    // This also fails when the program could not be started, for instance because it was not
    // built.
    QVERIFY2(process.waitForFinished(60000), qPrintable(program));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString standardError = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(standardOutput.contains(out), qPrintable(standardOutput));
    QVERIFY2(standardError.contains(err), qPrintable(standardError));
    // On success other text on standard error is tolerated, only usage text is not; a refusal must
    // leave standard output wholly empty.
    if (exitCode == 0)
        QVERIFY2(!standardError.contains(QLatin1String("Usage")), qPrintable(standardError));
    else
        QVERIFY2(standardOutput.isEmpty(), qPrintable(standardOutput));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
