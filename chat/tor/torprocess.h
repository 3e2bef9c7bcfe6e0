#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>

class QFileSystemWatcher;
class TorControl;

// This program's own tor: Debian's `tor`, found on PATH, run as a child with a data folder of its
// own (mode 0700), its SOCKS and control ports on free ports of 127.0.0.1 chosen by tor and read
// back, control by cookie. It is tied to us twice: it takes our process id as its owner (it ends
// when that process is gone, also after a kill), and our control connection takes ownership (it
// ends as soon as that connection closes). It reads no torrc but the one written here, and extra
// lines only from the file named by CONFABO_TOR_CONFIG. Its own log stays in its folder, emptied
// at start when it grew past a bound.
//
// start() leads to progressed() while it bootstraps and ready() at 100 %, or failed() with a
// reason in plain words: tor missing, ended, or not bootstrapped within bootstrapTimeout().
class TorProcess : public QObject
{
    Q_OBJECT

public:
    enum class State { Stopped, Starting, Ready };

    static constexpr std::chrono::milliseconds BootstrapTimeout{180000};
    static constexpr qint64 MaxLogBytes = 1024 * 1024;
    static const QString MissingTorText;
    static const char ConfigVariable[];

    explicit TorProcess(QObject *parent = nullptr);
    ~TorProcess() override;

    // Seams: the program (found on PATH unless set) and how long bootstrapping may take.
    void setProgram(const QString &program);
    void setBootstrapTimeout(std::chrono::milliseconds timeout);

    // Starts tor with `folder` as its data folder; nothing when it is already starting or ready.
    void start(const QString &folder);
    // Ends tor at once: our control connection closes (tor ends on it), and the process is asked
    // to end, then made to.
    void stop();

    State state() const;
    int progress() const;
    quint16 socksPort() const;
    // The control connection, authenticated and owning tor once ready().
    TorControl *control() const;

Q_SIGNALS:
    void progressed(int percent);
    void ready();
    void failed(const QString &reason);

private:
    QString writeConfiguration(const QString &folder);
    void lookForControlPort();
    void onControlReady();
    void onBootstrap(int percent);
    void fail(const QString &reason);

    QString m_program;
    QString m_folder;
    QProcess *m_process = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    TorControl *m_control = nullptr;
    QTimer m_bootstrapTimer;
    State m_state = State::Stopped;
    int m_progress = 0;
    quint16 m_socksPort = 0;
    bool m_controlOpening = false;
};
