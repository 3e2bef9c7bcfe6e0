/*
 * Runs tor as a child process and turns its start into a chain of signals. start() writes the
 * configuration, then sets up the control client, a watcher on the folder and the process; the
 * watcher leads to lookForControlPort(), which opens the control connection, and onControlReady()
 * asks for the SOCKS port and the bootstrap status. onBootstrap() moves the state from Starting to
 * Ready at 100 %. Failures on the way go through fail(), which tears everything down with stop()
 * before it reports.
 */
#include "torprocess.h"

#include "torcontrol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QString ControlPortFile = QStringLiteral("control-port");
const QString CookieFile = QStringLiteral("control-cookie");
const QString ConfigFile = QStringLiteral("torrc");
const QString DefaultsFile = QStringLiteral("torrc-defaults");
const QString LogFile = QStringLiteral("tor.log");

// A torrc value in quotes, so a folder with spaces or a "#" stays one value.
QString quoted(const QString &path)
{
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash put
    // before a quote would be doubled too. The path a"b\c becomes "a\"b\\c".
    QString text = path;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}
} // namespace

const QString TorProcess::MissingTorText =
    QStringLiteral("Reaching through Tor needs the tor program: install the package tor.");
const char TorProcess::ConfigVariable[] = "CONFABO_TOR_CONFIG";

TorProcess::TorProcess(QObject *parent) : QObject(parent)
{
    m_bootstrapTimer.setSingleShot(true);
    m_bootstrapTimer.setInterval(BootstrapTimeout);
    connect(&m_bootstrapTimer, &QTimer::timeout, this, [this] {
        // The bound reads in whole minutes where it can: 180000 ms gives "3 minutes", 90000 gives
        // "90 s", 1500 gives "1.5 s".
        const int ms = m_bootstrapTimer.interval();
        const QString bound = ms >= 60000 && ms % 60000 == 0 ? QStringLiteral("%1 minutes").arg(ms / 60000)
                                                              : QStringLiteral("%1 s").arg(ms / 1000.0);
        fail(QStringLiteral("Tor could not reach its network within %1 (it stopped at %2 %).").arg(bound).arg(m_progress));
    });
}

TorProcess::~TorProcess()
{
    stop();
}

void TorProcess::setProgram(const QString &program)
{
    m_program = program;
}

void TorProcess::setBootstrapTimeout(std::chrono::milliseconds timeout)
{
    m_bootstrapTimer.setInterval(timeout);
}

TorProcess::State TorProcess::state() const
{
    return m_state;
}

int TorProcess::progress() const
{
    return m_progress;
}

quint16 TorProcess::socksPort() const
{
    return m_socksPort;
}

// Null before start() and again after stop() or a failure. stop() gives the object up for
// deletion, so callers ask for it anew and test it each time.
TorControl *TorProcess::control() const
{
    return m_control;
}

void TorProcess::start(const QString &folder)
{
    if (m_state != State::Stopped)
        return;
    const QString program = m_program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("tor")) : m_program;
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        m_state = State::Starting; // so that fail() reports it
        fail(MissingTorText);
        return;
    }
    m_state = State::Starting;
    // Reset here and not in stop(), so progress() still tells after a failure how far tor had
    // come.
    m_progress = 0;
    m_socksPort = 0;
    m_folder = folder;
    // Comes before the watcher is made, since this creates the folder, and only a path that exists
    // can be watched.
    if (const QString error = writeConfiguration(folder); !error.isEmpty()) {
        fail(error);
        return;
    }
    m_control = new TorControl(this);
    connect(m_control, &TorControl::ready, this, &TorProcess::onControlReady);
    connect(m_control, &TorControl::failed, this, &TorProcess::fail);
    connect(m_control, &TorControl::event, this, [this](const QByteArray &line) {
        if (const int percent = bootstrapProgress(line); percent >= 0)
            onBootstrap(percent);
    });

    // The control port file appears when tor listens; the folder is watched for it.
    m_watcher = new QFileSystemWatcher(QStringList{folder}, this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &TorProcess::lookForControlPort);

    m_process = new QProcess(this);
    // Tor's own messages go to its log file; what it prints before reading its configuration is
    // of no use here, and an unread pipe could stall it.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setStandardInputFile(QProcess::nullDevice());
    // A program that fails to start never emits finished(), so that case is caught here. Other
    // errors are left alone: a crash also brings finished(), and handling both would name the
    // wrong reason.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(MissingTorText);
    });
    connect(m_process, &QProcess::finished, this, [this](int code) {
        fail(QStringLiteral("Tor ended (exit code %1); its log is %2.")
                 .arg(code)
                 .arg(QDir::toNativeSeparators(m_folder + QLatin1Char('/') + LogFile)));
    });
    // Runs from before the process starts, so a start that fails at once finds the timer running
    // and stop() ends it.
    m_bootstrapTimer.start();
    m_process->start(program, {QStringLiteral("--defaults-torrc"), folder + QLatin1Char('/') + DefaultsFile,
                               QStringLiteral("-f"), folder + QLatin1Char('/') + ConfigFile});
}

// Prepares the folder and writes both configuration files. Returns the reason it could not, or an
// empty string; start() launches tor only on the latter.
QString TorProcess::writeConfiguration(const QString &folder)
{
    const QString cannot = QStringLiteral("Tor's folder %1 cannot be used: %2").arg(QDir::toNativeSeparators(folder));
    QFileInfo info(folder);
    // Links are tested on their own because exists() follows them: a link to nothing would pass as
    // a folder still to be made.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return cannot.arg(QStringLiteral("it is not a folder."));
    if (!QDir().mkpath(folder))
        return cannot.arg(QStringLiteral("it cannot be made."));
    // Tor itself refuses a data folder that others may read; so do we, by setting it.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return cannot.arg(QStringLiteral("its permissions cannot be set."));
    // A port file left by an earlier run would otherwise be taken for the port of the tor about to
    // start.
    QFile::remove(folder + QLatin1Char('/') + ControlPortFile);
    const QString log = folder + QLatin1Char('/') + LogFile;
    if (QFileInfo(log).size() > MaxLogBytes)
        QFile::remove(log);

    // With "auto" tor picks free ports, so neither is known yet: the control port comes back
    // through its file, the SOCKS port through GETINFO. ExtendedErrors lets tor answer a failed
    // onion connection with a more specific SOCKS error code.
    QStringList lines{
        QStringLiteral("DataDirectory %1").arg(quoted(folder)),
        QStringLiteral("SocksPort 127.0.0.1:auto ExtendedErrors"),
        QStringLiteral("ControlPort 127.0.0.1:auto"),
        QStringLiteral("ControlPortWriteToFile %1").arg(quoted(folder + QLatin1Char('/') + ControlPortFile)),
        QStringLiteral("CookieAuthentication 1"),
        QStringLiteral("CookieAuthFile %1").arg(quoted(folder + QLatin1Char('/') + CookieFile)),
        QStringLiteral("__OwningControllerProcess %1").arg(QCoreApplication::applicationPid()),
        // The log's file name is the rest of its line, spaces and all, and takes no quotes.
        QStringLiteral("Log notice file %1").arg(QDir::toNativeSeparators(log)),
        QStringLiteral("AvoidDiskWrites 1"),
    };
    if (const QString extra = qEnvironmentVariable(ConfigVariable); !extra.isEmpty()) {
        if (!QFileInfo(extra).isFile())
            return QStringLiteral("Tor's extra configuration %1 (%2) is not a file.").arg(extra, QLatin1String(ConfigVariable));
        lines.append(QStringLiteral("%include %1").arg(quoted(extra)));
    }
    // The defaults file is written empty and named on tor's command line, so the system's own
    // defaults file is not read in its place. QSaveFile puts a file in place only at commit(), so
    // a failed write leaves the earlier one whole.
    for (const auto &[name, contents] : {std::pair{ConfigFile, lines.join(QLatin1Char('\n')) + QLatin1Char('\n')},
                                         std::pair{DefaultsFile, QString()}}) {
        QSaveFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit())
            return cannot.arg(file.errorString());
    }
    return {};
}

// Runs at each change in the folder. Whatever is not there yet just ends this look, and the next
// change brings another; if none succeeds, the bootstrap timer ends the wait.
void TorProcess::lookForControlPort()
{
    // Once opening has begun, later changes in the folder must not open the connection again;
    // stop() clears the flag for the next run.
    if (m_controlOpening || !m_control)
        return;
    // Tor writes the port file as it opens the port, and the cookie a moment later.
    if (QFileInfo(m_folder + QLatin1Char('/') + CookieFile).size() != 32)
        return;
    QFile file(m_folder + QLatin1Char('/') + ControlPortFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression portLine(QStringLiteral(R"(^PORT=127\.0\.0\.1:(\d{1,5})\s*$)"));
    const QRegularExpressionMatch match = portLine.match(QString::fromLatin1(file.read(64)));
    if (!match.hasMatch())
        return; // not written whole yet
    const int port = match.captured(1).toInt();
    if (port <= 0 || port > 65535)
        return;
    m_controlOpening = true;
    m_control->open(quint16(port), m_folder + QLatin1Char('/') + CookieFile);
}

// The order of the commands matters. Events are asked for first, so no later progress is missed,
// and the SOCKS port before the bootstrap phase, because onBootstrap() drops what comes while the
// port is unknown. If tor reaches 100 % before the port's reply, that event is dropped, but the
// phase reply after it still brings the 100.
void TorProcess::onControlReady()
{
    m_control->command("SETEVENTS STATUS_CLIENT");
    m_control->command("GETINFO net/listeners/socks", [this](const TorControl::Reply &reply) {
        // The "re" delimiter is needed because the pattern itself holds )" which would end a plain
        // raw string. The address matches with or without quotes around it.
        static const QRegularExpression socks(QStringLiteral(R"re("?127\.0\.0\.1:(\d{1,5})"?)re"));
        const QRegularExpressionMatch match = socks.match(QString::fromLatin1(reply.value("net/listeners/socks")));
        const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (!reply.ok() || port <= 0 || port > 65535) {
            fail(QStringLiteral("Tor opened no SOCKS port on 127.0.0.1."));
            return;
        }
        m_socksPort = quint16(port);
    });
    m_control->command("GETINFO status/bootstrap-phase", [this](const TorControl::Reply &reply) {
        // A line without a status gives -1, which onBootstrap() ignores. A refused GETINFO is no
        // failure either, as the events still report progress.
        if (reply.ok())
            onBootstrap(bootstrapProgress(reply.value("status/bootstrap-phase")));
    });
}

// Fed by both the events and the one GETINFO reply, so the same percentage may be reported twice.
// After Ready, further reports are ignored and ready() comes once per start.
void TorProcess::onBootstrap(int percent)
{
    if (m_state != State::Starting || percent < 0 || m_socksPort == 0)
        return;
    m_progress = percent;
    Q_EMIT progressed(percent);
    if (percent == 100) {
        m_bootstrapTimer.stop();
        m_state = State::Ready;
        Q_EMIT ready();
    }
}

void TorProcess::fail(const QString &reason)
{
    if (m_state == State::Stopped)
        return;
    // Stopping first leaves the state Stopped when failed() is emitted, so a slot may call start()
    // again at once. The check above keeps a second cause of the same breakdown from being
    // reported too.
    stop();
    Q_EMIT failed(reason);
}

// Works from any state, also halfway through start(), and emits no signal of its own. It may block
// the calling thread for up to 3 s: 2 s after asking the process to end and 1 s after killing it.
void TorProcess::stop()
{
    m_state = State::Stopped;
    m_bootstrapTimer.stop();
    m_controlOpening = false;
    m_socksPort = 0;
    delete std::exchange(m_watcher, nullptr);
    if (TorControl *control = std::exchange(m_control, nullptr)) {
        // The old control object lives on until the event loop deletes it; still connected, a late
        // failed() from it could end a run started since. Deletion is deferred because stop() may
        // be running inside one of its signals.
        disconnect(control, nullptr, this, nullptr);
        control->close(); // tor ends on it, owned by this connection
        control->deleteLater();
    }
    if (QProcess *process = std::exchange(m_process, nullptr)) {
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            // ShutdownWaitLength is not ours to set; tor that has not ended in a moment is made to.
            if (!process->waitForFinished(2000)) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
        delete process;
    }
}
