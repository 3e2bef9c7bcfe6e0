#include "aboutunit.h"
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

} // namespace

// The reader reads nothing from its command line and always ends with exit code 0.
int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A write beyond the file-size limit (a printout to a file) must fail with its reason in the
    // error box, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QLatin1String(ReaderSettings::ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/cfreader.png")));
    try {
        Treaderform readerform;
        auto *AboutBox = new TAboutBox(&readerform);
        readerform.setAboutBox(AboutBox);
        readerform.show();
        QApplication::exec();
    } catch (const std::exception &error) {
        showStartupError(QString::fromUtf8(error.what()));
    } catch (...) {
        showStartupError(QString());
    }
    return 0;
}
