/*
 * Turns both kinds of start into one ShellRequest and passes it to dispatch(), which hands it to
 * the interceptor if one is set and otherwise to Qt.
 */
#include "shellstarter.h"

#include <QDesktopServices>
#include <QProcess>

namespace {
// Built on first use, so setInterceptor() works even from another file's static initialiser.
ShellStarter::Interceptor &interceptor()
{
    static ShellStarter::Interceptor instance;
    return instance;
}
} // namespace

bool ShellStarter::startProgram(const QString &program, const QStringList &arguments,
                                const QString &directory)
{
    return dispatch({ShellRequest::Kind::Program, program, arguments, directory});
}

bool ShellStarter::openUrl(const QUrl &url)
{
    return dispatch({ShellRequest::Kind::Url, url.toString(), {}, {}});
}

void ShellStarter::setInterceptor(Interceptor handler)
{
    interceptor() = std::move(handler);
}

bool ShellStarter::dispatch(const ShellRequest &request)
{
    if (interceptor()) {
        interceptor()(request);
        // An interceptor returns nothing, so the caller is told the start succeeded.
        return true;
    }
    if (request.kind == ShellRequest::Kind::Url)
        return QDesktopServices::openUrl(QUrl(request.file));
    return QProcess::startDetached(request.file, request.arguments, request.directory);
}
