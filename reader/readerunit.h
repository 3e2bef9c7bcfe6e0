#pragma once

#include "printjob.h"
#include "uniquefd.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class FindBar;
class LogPage;
class ImageList;
class LogLoad;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;
class ReaderDialogs;
class TReaderAboutBox;

// The log reader's window. The open log lives only in Page and its name only in the status
// panel; the view is which of Page and Helpage shows, and whether the tool bar answers.
class Treaderform : public QMainWindow
{
    Q_OBJECT

public:
    explicit Treaderform(QWidget *parent = nullptr);
    ~Treaderform() override;

    // The about box that start-up creates after this window; Help > About shows it.
    void setAboutBox(TReaderAboutBox *aboutBox);
    // Seam for tests: who answers the dialogs and which printer is used.
    void setDialogs(std::unique_ptr<ReaderDialogs> dialogs);
    // Seam for tests: the size from which an RTF log is indexed rather than read whole.
    void setIndexedFrom(qint64 bytes) { m_indexedFrom = bytes; }

    QString statusText() const;
    // Opens a log as Open does with the chosen file: a file named on the command line or dropped
    // on the window. Errors show in the error box.
    void openLogFile(const QString &path);
    // The same for a file name in the system's own form, as the command line gives it: it need
    // not be valid in any encoding.
    void openLogFile(const QByteArray &localName);
    // Whether a print or an export is still on its way.
    bool isPrinting() const;

    // File menu and tool bar
    void Open1Click();
    void Print1Click();
    void Close1Click();
    void Exit1Click();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ExportPdf1Click();

    // Edit menu
    void Find1Click();
    void FindNext1Click();
    void FindPrevious1Click();

    // Help menu and the help page
    void Reader1Click();
    void Website1Click();
    void About1Click();
    void HelpageClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildLayout();
    void buildMenus();
    QToolButton *addToolButton(const char *name, int picture, const QString &tip,
                               void (Treaderform::*handler)());
    QAction *addCommand(QMenu *menu, const char *name, const QString &caption,
                        void (Treaderform::*handler)(), const QKeySequence &shortcut = {});
    // Runs a handler; an error that escapes it is shown in the application's error box.
    void guarded(const std::function<void()> &handler);
    void showError(const QString &message);
    // Reads the file and shows it; throws, leaving the page as it was, when it cannot be read.
    void loadFile(const QString &path);
    // Replaces the page with a log read from a file and names it in the status panel.
    void showLog(const QByteArray &data, const QString &fullName);
    // The same for a big log, indexed rather than read whole; `path` opens it again when it
    // changes on disk.
    void showIndexedLog(UniqueFd file, qint64 size, const QString &fullName, const QString &path);
    // Whether the log shown is still coming in.
    bool isLoading() const;
    void reportEmpty(qsizetype fileSize, const QString &fullName);
    void setStatusText(const QString &text);
    void startPrintJob(PrintJob::Output output, const QString &verb);
    void cancelPrintJob();

    QMenuBar *MainMenu = nullptr;
    QToolBar *ToolBar = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *StatusPanel = nullptr;
    LogPage *Page = nullptr;
    QMenu *File1 = nullptr;
    ImageList *ImageList_ = nullptr;
    QToolButton *ToolButton1 = nullptr;
    QToolButton *ToolButton2 = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QMenu *Edit1 = nullptr;
    QMenu *Help1 = nullptr;
    QPlainTextEdit *Helpage = nullptr;
    FindBar *FindBar_ = nullptr;

    // The log coming into Page, while it is loaded a slice at a time.
    std::unique_ptr<LogLoad> m_load;
    // The print or export on its way, if any.
    QPointer<PrintJob> m_print;
    TReaderAboutBox *m_aboutBox = nullptr;
    std::unique_ptr<ReaderDialogs> m_dialogs;
    qint64 m_indexedFrom;
};
