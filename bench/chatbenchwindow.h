#pragma once

// What the chat benchmarks share: a chat window whose prompts are answered from a script, a free
// port on loopback, and waiting for the event loop to bring something about.
#include "cfabounit.h"
#include "userdialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// Answers every prompt from a fixed table: name, port, address.
class ScriptedDialogs : public UserDialogs
{
public:
    QString name;
    QString port;
    QString host = QStringLiteral("127.0.0.1");
    std::optional<QString> inputQuery(QWidget *, const QString &, const QString &prompt, const QString &) override
    {
        if (prompt.contains(QLatin1String("user name")))
            return name;
        if (prompt.contains(QLatin1String("port")))
            return port;
        return host;
    }
    void message(QWidget *, const QString &, const QString &) override {}
    void error(QWidget *, const QString &, const QString &) override {}
    std::optional<QString> saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

inline std::unique_ptr<Tcfaboform> makeWindow(const QString &name, quint16 port)
{
    auto window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->name = name;
    dialogs->port = QString::number(port);
    window->setDialogs(std::move(dialogs));
    return window;
}

template<typename Done>
bool spinUntil(Done done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
