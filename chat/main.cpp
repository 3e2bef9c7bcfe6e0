#include "aboutunit.h"
#include "cfabounit.h"
#include "chatsettings.h"
#include "commandline.h"
#include "helpunit.h"
#include "productsettings.h"

#include <QApplication>
#include <QOperatingSystemVersion>

#include <sodium.h>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A write beyond the file-size limit must fail with its reason in the error box, not end the
    // program (and with it the conversation).
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // Only --help and --version; any other argument is ignored, as it always was. Read before the
    // application object, so that they work where no window can be shown.
    CommandLineSyntax syntax;
    syntax.description = QStringLiteral("Confabo 121: a private one-to-one chat over a direct TCP connection.");
    syntax.versionText = QStringLiteral("(%1) %2").arg(QLatin1String(ProductSettings::ProductName),
                                                       QLatin1String(ProductSettings::VersionText));
    syntax.ignoresOtherArguments = true;
    const CommandLine commandLine = parseCommandLine(argc, argv, syntax);
    if (!commandLine.run) {
        printCommandLineOutput(commandLine);
        return commandLine.exitCode;
    }

    // Once, before any private conversation makes its keys.
    if (sodium_init() < 0) {
        std::fputs("confabo: the cryptography library could not be started\n", stderr);
        return 1;
    }

    QApplication application(argc, argv);
    // The title names the program in the task bar and captions its message boxes.
    QApplication::setApplicationName(QStringLiteral("Confabo 121"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/confabo.png")));

    Tcfaboform cfaboform;
    // What the person set last time: name, port, private, forwarding, the window's place.
    cfaboform.useSettings(std::make_unique<ChatSettings>(ChatSettings::userFileName()));
#ifdef Q_OS_WIN
    // Read once at start-up: it chooses the tool that shows the IP configuration.
    cfaboform.setWindowsMajorVersion(QOperatingSystemVersion::current().majorVersion());
#endif
    auto *AboutBox = new TAboutBox(&cfaboform);
    auto *helpform = new Thelpform(&cfaboform);
    cfaboform.setCompanionWindows(AboutBox, helpform);
    cfaboform.show();
    return QApplication::exec();
}
