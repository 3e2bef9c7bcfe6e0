#include "aboutunit.h"
#include "cfabounit.h"
#include "helpunit.h"

#include <QApplication>
#include <QOperatingSystemVersion>

#include <csignal>

int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A write beyond the file-size limit must fail with its reason in the error box, not end the
    // program (and with it the conversation).
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    // The title names the program in the task bar and captions its message boxes; the program
    // reads nothing from its command line.
    QApplication::setApplicationName(QStringLiteral("Confabo 121"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/confabo.png")));

    Tcfaboform cfaboform;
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
