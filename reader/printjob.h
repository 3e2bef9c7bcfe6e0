#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class LogPrinter;
class QFile;
class QPagedPaintDevice;
class QProgressDialog;
class QTextDocument;
class QWidget;

// One print or export on its way to its device, a batch of paragraphs at a time on the event
// loop, so that the window goes on painting and answering. A progress dialog over the window
// shows how far it has come; its Cancel stops the job. A short log is done before start()
// returns, with no dialog.
class PrintJob : public QObject
{
    Q_OBJECT

public:
    // How long one piece of work may keep the event loop busy.
    static constexpr int SliceMilliseconds = 30;

    struct Output
    {
        std::unique_ptr<QFile> file; // the file a PDF writer writes to, if any
        std::unique_ptr<QPagedPaintDevice> device; // a printer or a PDF writer
        QSizeF sheet; // the printable area of a sheet in device pixels
        int copies = 1; // how often the document is drawn
        QString fileName; // of `file`
        bool created = false; // the job made the file: it is removed when the job does not complete
    };
    // Whether the whole log is in the document; until then the job waits for the rest.
    using CompleteFunction = std::function<bool()>;

    // `verb` names the work in the progress dialog ("Printing").
    PrintJob(const QTextDocument &document, Output output, const QString &verb, CompleteFunction complete,
             QWidget *window);
    // A job destroyed before its end is cancelled.
    ~PrintJob() override;

    // Draws the first slice; throws ApplicationError when the device refuses the job.
    void start();
    // Stops the job where it is: a printer is asked to drop it, a file it created is removed.
    void cancel();
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    // The job has ended: done, cancelled or failed. It may be deleted then.
    void finished();
    void failed(const QString &message);

private:
    void nextSlice();
    void showProgress();
    void stop(bool completed);

    Output m_output;
    std::unique_ptr<LogPrinter> m_printer;
    QString m_verb;
    CompleteFunction m_complete;
    QPointer<QWidget> m_window;
    QPointer<QProgressDialog> m_progress;
    QTimer m_timer;
    bool m_cancelRequested = false;
    bool m_finished = false;
};
