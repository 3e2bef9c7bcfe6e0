// The installation: `cmake --install` of this build tree into a fresh folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads an Exec value back to the one program path it names: the value's escapes, then the
// double quotes with their backslash escapes, then %% for a literal %.
QString execProgram(const QString &value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\\'))
            ++i;
        unescaped.append(value.at(i));
    }
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) || !unescaped.endsWith(QLatin1Char('"')))
        return unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString program;
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped.at(i) == QLatin1Char('\\') && i + 2 < unescaped.size())
            ++i;
        program.append(unescaped.at(i));
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

class InstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void programsAndHelpDataSitSideBySide_data();
    void programsAndHelpDataSitSideBySide();
#ifdef CONFABO_DESKTOP_ENTRIES
    void desktopEntriesStartTheInstalledPrograms_data();
    void desktopEntriesStartTheInstalledPrograms();
#endif

private:
    static QString install(const QString &prefix);
};

QString InstallTest::install(const QString &prefix)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(CONFABO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(CONFABO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    if (!cmake.waitForFinished(120000))
        return QStringLiteral("cmake --install did not finish: ") + cmake.errorString();
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return QString::fromLocal8Bit(cmake.readAll());
    return QString();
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
        QFile entry(share.filePath(QStringLiteral("applications/%1.desktop").arg(program)));
        QVERIFY2(entry.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(entry.fileName()));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Icon=") + program));

        const QStringList execLines = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(execLines.size(), 1);
        const QString started = execProgram(execLines.first().mid(5));
        QCOMPARE(started, QDir(prefix).filePath(QStringLiteral(CONFABO_INSTALL_BINDIR "/") + program));
        QVERIFY(QFileInfo(started).isExecutable());

        QImageReader icon(share.filePath(QStringLiteral("icons/hicolor/32x32/apps/%1.png").arg(program)));
        QCOMPARE(icon.size(), QSize(32, 32));
    }
}
#endif

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
