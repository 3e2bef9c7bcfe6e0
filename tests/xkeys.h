#pragma once

// Keys through a real X server: xdotool sends them with XTEST to the window that has the X input
// focus, as a keyboard would. The test program runs under tests/xkeys/run.sh.

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace XKeys {

// Why the keys cannot be sent here, or an empty text when they can.
inline QString unavailable()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("needs an X server (run through tests/xkeys/run.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed");
    return {};
}

// Runs xdotool with `arguments` while the event loop goes on, so that each key is handled as it
// comes; true once xdotool has sent them all. Returns false when xdotool failed.
inline bool run(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    if (!xdotool.waitForStarted(30000))
        return false;
    // The keys are handled while xdotool sends them.
    for (QDeadlineTimer deadline(30000); xdotool.state() != QProcess::NotRunning;) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
        return false;
    // What the X server has passed on by now is handled before the test looks.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    return true;
}

// One or more key chords in xdotool's names: "alt+f", "Escape", "ctrl+s", "shift+Tab".
inline bool keys(const QStringList &chords)
{
    return run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} + chords);
}

inline bool type(const QString &text)
{
    return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

// Shows `window`, gives it the X input focus and waits until Qt knows it is active.
inline bool activate(QWidget *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace XKeys
