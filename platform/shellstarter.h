#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// What the desktop's shell is asked to start: a program (detached, in a given folder) or an address.
struct ShellRequest
{
    enum class Kind { Program, Url };
    Kind kind = Kind::Program;
    QString file;             // program path, or the address as text
    QStringList arguments;
    QString directory;        // where a program starts; empty: wherever the shell chooses
    friend bool operator==(const ShellRequest &, const ShellRequest &) = default;
};

// Starts other programs and opens addresses, never waiting for them and never reporting the
// outcome to the user. Tests install an interceptor to see what would be started.
class ShellStarter
{
public:
    using Interceptor = std::function<void(const ShellRequest &)>;

    static bool startProgram(const QString &program, const QStringList &arguments,
                             const QString &directory);
    static bool openUrl(const QUrl &url);

    // While set, requests go to the interceptor instead of the shell; an empty one restores the shell.
    static void setInterceptor(Interceptor interceptor);

private:
    static bool dispatch(const ShellRequest &request);
};
