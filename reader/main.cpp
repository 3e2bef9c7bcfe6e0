#include "aboutunit.h"
#include "commandline.h"
#include "errorbox.h"
#include "errorboxtext.h"
#include "readersettings.h"
#include "readerunit.h"

#include <QApplication>

#include <csignal>
#include <exception>
#include <optional>

namespace {

void showStartupError(const QString &message)
{
    ErrorBox::show(nullptr, QLatin1String(ReaderSettings::ApplicationTitle), errorBoxText(message));
}

CommandLineSyntax readerSyntax()
{
    CommandLineSyntax syntax;
    syntax.description = QStringLiteral("Confabo Conversation Log Reader: shows a saved conversation log.");
    syntax.versionText = QStringLiteral("(Confabo Conversation Log Reader) %1").arg(QLatin1String(ReaderSettings::VersionText));
    syntax.maxFiles = 1;
    syntax.fileName = QStringLiteral("FILE");
    syntax.fileHelp = QStringLiteral("The conversation log (.cfl) to open.");
    return syntax;
}

} // namespace

// The reader takes one optional log to open; once its window runs it always ends with exit code 0.
int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A write beyond the file-size limit (a printout to a file) must fail with its reason in the
    // error box, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // Before the application object, so that --help works where no window can be shown.
    const CommandLine commandLine = parseCommandLine(argc, argv, readerSyntax());
    if (!commandLine.run) {
        printCommandLineOutput(commandLine);
        return commandLine.exitCode;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QLatin1String(ReaderSettings::ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/cfreader.png")));
    try {
        Treaderform readerform;
        auto *AboutBox = new TReaderAboutBox(&readerform);
        readerform.setAboutBox(AboutBox);
        readerform.show();
        if (!commandLine.localFiles.isEmpty())
            readerform.openLogFile(commandLine.localFiles.first());
        QApplication::exec();
    } catch (const std::exception &error) {
        showStartupError(QString::fromUtf8(error.what()));
    } catch (...) {
        showStartupError(QString());
    }
    return 0;
}
