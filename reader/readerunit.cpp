#include "readerunit.h"

#include "aboutunit.h"
#include "applicationerror.h"
#include "commandaction.h"
#include "errorboxtext.h"
#include "findbar.h"
#include "guardedhandler.h"
#include "imagelist.h"
#include "logfile.h"
#include "logindex.h"
#include "logload.h"
#include "logpage.h"
#include "look.h"
#include "outputfile.h"
#include "printjob.h"
#include "readerdialogs.h"
#include "readersettings.h"
#include "shellstarter.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPdfWriter>
#include <QPrinter>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor FormGrey(153, 153, 153);

// The help page, one entry per line of the page.
QStringList helpLines()
{
    const QString maker = QLatin1String(ReaderSettings::MakerName);
    return {
        QStringLiteral("Conversation Log Reader Help - click this page to exit help."),
        QString(),
        QStringLiteral("Conversation Log Reader lets you view the conversations that you have saved with "),
        QStringLiteral("Confabo, the one-to-one chat program."),
        QString(),
        QStringLiteral("The format of the conversation, including text colours, is displayed just as it was orginally saved."),
        QString(),
        QStringLiteral("As a conversation log is just that, there are no facilities for editing saved conversations."),
        QString(),
        QStringLiteral("To open a conversation log, select File | Open, click the Open button on the toolbar, or press "),
        QStringLiteral("Ctrl-O."),
        QString(),
        QStringLiteral("To print a conversation log, select File | Print, click the Print button on the toolbar, or press Ctrl-P."),
        QString(),
        QStringLiteral("To close a conversation log, select File | Close, or click the Close button on the toolbar."),
        QString(),
        QStringLiteral("The Help menu brings you to this help page, and its Web site command takes you to the %1 web site.")
            .arg(maker),
        QString(),
        QStringLiteral("You may also access this help page at any time by pressing F1."),
        QString(),
        QStringLiteral("To close help and return to your orginal window, click once anywhere in this window, or "
                       "press Escape or Return."),
        QString(),
        QStringLiteral("To export a conversation log as a PDF file that can be printed elsewhere, select "
                       "File | Export as PDF."),
        QString(),
        QStringLiteral("To find text anywhere in the log, select Edit | Find or press Ctrl-F and type the text; "
                       "Return or F3 finds the next match, Shift-F3 the one before, and Escape closes the find bar. "
                       "The bar says \"Not found\" when the log does not hold the text, and \"Wrapped\" when "
                       "the search went round the end of the log."),
        QString(),
        QStringLiteral("Ctrl-Home and Ctrl-End go to the start and the end of the log, Ctrl-A selects all of it, "
                       "and Ctrl-C copies what is selected."),
        QString(),
        QStringLiteral("A big log opens at once: its start shows while the rest is read, and the scroll bar "
                       "beside the text moves over the whole log."),
        QString(),
        QStringLiteral("A log also opens when you drop it on this window, or name it when you start the reader."),
        QString(),
        QStringLiteral("Thank you for using Confabo Conversation Log Reader from %1.").arg(maker),
    };
}

} // namespace

Treaderform::Treaderform(QWidget *parent)
    : QMainWindow(parent), m_dialogs(std::make_unique<QtReaderDialogs>()), m_indexedFrom(LogFile::IndexedFrom)
{
    setObjectName(QStringLiteral("readerform"));
    setWindowTitle(QLatin1String(ReaderSettings::WindowCaption));
    setWindowIcon(QIcon(QStringLiteral(":/cfreader.png")));
    // The tool bar is fixed; no menu to hide it.
    setContextMenuPolicy(Qt::NoContextMenu);
    // A log dropped from the file manager opens as Open would open it.
    setAcceptDrops(true);

    ImageList_ = new ImageList(this);
    buildLayout();
    buildMenus();
    // Drops go to the window, which opens the file, never into the page's text.
    Page->setAcceptDrops(false);
    Helpage->setAcceptDrops(false);

    resize(600, 600);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

Treaderform::~Treaderform()
{
    // A print still going is dropped before the page it prints goes.
    delete m_print.data();
}

void Treaderform::setAboutBox(TReaderAboutBox *aboutBox)
{
    m_aboutBox = aboutBox;
}

void Treaderform::setDialogs(std::unique_ptr<ReaderDialogs> dialogs)
{
    m_dialogs = std::move(dialogs);
}

QString Treaderform::statusText() const
{
    return StatusPanel->text();
}

// ---------------------------------------------------------------------------------------------
// Layout

void Treaderform::buildLayout()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setAccessibleName(QStringLiteral("Tool bar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->toggleViewAction()->setVisible(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setIconSize(QSize(32, 32));
    ToolBar->setFixedHeight(40);
    ToolBar->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    ToolButton1 = addToolButton("ToolButton1", 0, QStringLiteral("Open log"), &Treaderform::ToolButton1Click);
    ToolButton2 = addToolButton("ToolButton2", 1, QStringLiteral("Print log"), &Treaderform::ToolButton2Click);
    ToolButton3 = addToolButton("ToolButton3", 2, QStringLiteral("Close log"), &Treaderform::ToolButton3Click);

    // Page and Helpage share one place; whichever is visible fills it.
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    QPalette centralPalette = central->palette();
    centralPalette.setColor(QPalette::Window, FormGrey);
    central->setPalette(centralPalette);
    central->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Page = new LogPage(central);
    Page->setObjectName(QStringLiteral("Page"));
    Page->setAccessibleName(QStringLiteral("Conversation log"));
    Page->setReadOnly(true);
    Page->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Page->setFrameShape(QFrame::NoFrame);
    Page->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Page->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The font for text that a log does not format itself, such as a log of plain text.
    Page->setFont(Look::font(12));
    QPalette pagePalette = Page->palette();
    pagePalette.setColor(QPalette::Base, Look::Cream);
    Page->setPalette(pagePalette);
    layout->addWidget(Page);

    Helpage = new QPlainTextEdit(central);
    Helpage->setObjectName(QStringLiteral("Helpage"));
    Helpage->setAccessibleName(QStringLiteral("Help"));
    Helpage->setReadOnly(true);
    Helpage->setFrameShape(QFrame::NoFrame);
    Helpage->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Helpage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Helpage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Helpage->setFont(Look::font(10));
    QPalette helpPalette = Helpage->palette();
    helpPalette.setColor(QPalette::Base, Look::Cream);
    Helpage->setPalette(helpPalette);
    Helpage->setPlainText(helpLines().join(u'\n'));
    Helpage->viewport()->installEventFilter(this);
    // Escape and Return leave the help page as a click does.
    Helpage->installEventFilter(this);
    Helpage->hide();
    layout->addWidget(Helpage);

    FindBar_ = new FindBar(
        [this] { return Page->document(); }, [this] { return Page->textCursor(); },
        [this](const QTextCursor &found) {
            Page->setTextCursor(found);
            Page->ensureCursorVisible();
        },
        central);
    FindBar_->setLoadingFunction([this] { return isLoading(); });
    FindBar_->setElsewhere(Page);
    FindBar_->hide();
    layout->addWidget(FindBar_);
    connect(FindBar_, &FindBar::closed, this, [this] { Page->setFocus(Qt::OtherFocusReason); });

    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setAccessibleName(QStringLiteral("Status"));
    StatusPanel->setTextFormat(Qt::PlainText);
    // A long file name is cut off rather than widening the window.
    StatusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);
}

QToolButton *Treaderform::addToolButton(const char *name, int picture, const QString &tip,
                                        void (Treaderform::*handler)())
{
    auto *button = new QToolButton(ToolBar);
    button->setObjectName(QLatin1String(name));
    button->setIcon(ImageList_->picture(picture));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(39, 38);
    button->setFocusPolicy(Qt::NoFocus);
    ToolBar->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    return button;
}

QAction *Treaderform::addCommand(QMenu *menu, const char *name, const QString &caption,
                                 void (Treaderform::*handler)(), const QKeySequence &shortcut)
{
    return addCommandAction(menu, name, caption, shortcut,
                            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void Treaderform::buildMenus()
{
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));

    File1 = MainMenu->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->menuAction()->setObjectName(QStringLiteral("File1Action"));
    addCommand(File1, "Open1", QStringLiteral("&Open"), &Treaderform::Open1Click, QKeySequence(Qt::CTRL | Qt::Key_O));
    addCommand(File1, "Print1", QStringLiteral("&Print"), &Treaderform::Print1Click, QKeySequence(Qt::CTRL | Qt::Key_P));
    addCommand(File1, "ExportPdf1", QStringLiteral("&Export as PDF\u2026"), &Treaderform::ExportPdf1Click);
    addCommand(File1, "Close1", QStringLiteral("&Close"), &Treaderform::Close1Click);
    File1->addSeparator()->setObjectName(QStringLiteral("N2"));
    addCommand(File1, "Exit1", QStringLiteral("E&xit"), &Treaderform::Exit1Click);

    Edit1 = MainMenu->addMenu(QStringLiteral("&Edit"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->menuAction()->setObjectName(QStringLiteral("Edit1Action"));
    addCommand(Edit1, "Find1", QStringLiteral("&Find"), &Treaderform::Find1Click, QKeySequence(Qt::CTRL | Qt::Key_F));
    addCommand(Edit1, "FindNext1", QStringLiteral("Find &next"), &Treaderform::FindNext1Click, QKeySequence(Qt::Key_F3));
    addCommand(Edit1, "FindPrevious1", QStringLiteral("Find &previous"), &Treaderform::FindPrevious1Click,
               QKeySequence(Qt::SHIFT | Qt::Key_F3));

    Help1 = MainMenu->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->menuAction()->setObjectName(QStringLiteral("Help1Action"));
    addCommand(Help1, "Reader1", QStringLiteral("&Reader help"), &Treaderform::Reader1Click, QKeySequence(Qt::Key_F1));
    addCommand(Help1, "Website1", QStringLiteral("&Web site"), &Treaderform::Website1Click);
    Help1->addSeparator()->setObjectName(QStringLiteral("N3"));
    addCommand(Help1, "About1", QStringLiteral("&About . . ."), &Treaderform::About1Click);
    addMenuBarKey(MainMenu);
}

// ---------------------------------------------------------------------------------------------
// Errors

void Treaderform::guarded(const std::function<void()> &handler)
{
    GuardedHandler::run(handler, [this](const QString &message) { showError(message); });
}

void Treaderform::showError(const QString &message)
{
    m_dialogs->error(this, QLatin1String(ReaderSettings::ApplicationTitle), errorBoxText(message));
}

bool Treaderform::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Helpage->viewport() && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        guarded([this] { HelpageClick(); });
        return true;
    }
    if (watched == Helpage && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded([this] { HelpageClick(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// File menu

void Treaderform::Open1Click()
{
    // The dialog starts in the reader's own folder every time, wherever the last log came from.
    const std::optional<QString> chosen = m_dialogs->openFileName(this, QCoreApplication::applicationDirPath());
    if (!chosen)
        return;
    loadFile(*chosen);
}

void Treaderform::openLogFile(const QString &path)
{
    guarded([this, &path] { loadFile(path); });
}

void Treaderform::openLogFile(const QByteArray &localName)
{
    guarded([this, &localName] {
        // A name that is not valid in the local encoding is shown with stand-ins, and read as it is.
        const QString fullName = QDir::toNativeSeparators(QFileInfo(QFile::decodeName(localName)).absoluteFilePath());
        if (std::optional<LogFile::OpenLog> big = LogFile::openIndexed(localName, m_indexedFrom))
            showIndexedLog(std::move(big->file), big->size, fullName, QFile::decodeName(localName));
        else
            showLog(LogFile::read(localName), fullName);
    });
}

void Treaderform::loadFile(const QString &path)
{
    const QString fullName = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (std::optional<LogFile::OpenLog> big = LogFile::openIndexed(path, m_indexedFrom))
        showIndexedLog(std::move(big->file), big->size, fullName, path);
    else
        showLog(LogFile::read(path), fullName);
}

bool Treaderform::isLoading() const
{
    return (m_load && !m_load->isFinished()) || (Page->index() && !Page->index()->isComplete());
}

void Treaderform::showIndexedLog(UniqueFd file, qint64 size, const QString &fullName, const QString &path)
{
    auto index = std::make_unique<LogIndex>(std::move(file), size);
    if (index->segmentCount() == 0 && !index->isComplete()) {
        // No paragraph ends in the first megabyte: a log of a few huge lines, which the page
        // would hold whole anyway. It is read whole, as a smaller log is, a slice at a time.
        if (const std::optional<QString> refusal =
                LogFile::sizeRefusal(fullName, size, LogFile::MaxSize, LogFile::availableMemory()))
            throw ApplicationError(refusal->toStdString());
        const QByteArray data = index->readAll();
        if (data.size() != size)
            throw ApplicationError("Failed to Load Stream");
        index.reset();
        showLog(data, fullName);
        return;
    }
    cancelPrintJob();
    m_load.reset();
    LogIndex *shown = index.get();
    Page->showIndexed(std::move(index));
    setStatusText(fullName);
    const auto whenRead = [this, shown, size, fullName] {
        if (Page->index() == shown && !shown->showsText())
            showError(QStringLiteral("File %1 holds %2 bytes, but no text that can be shown").arg(fullName).arg(size));
    };
    if (shown->isComplete())
        whenRead();
    else
        connect(shown, &LogIndex::finished, this, whenRead);
    // Changed in place while open: what the page holds no longer matches the file, which is
    // read again, at the same place where it can be.
    connect(shown, &LogIndex::changed, this, [this, shown, path] {
        // Not from within the index's own signal: reading the log again replaces it.
        QTimer::singleShot(0, this, [this, watched = QPointer<LogIndex>(shown), path] {
            if (!watched || Page->index() != watched)
                return;
            const qint64 top = Page->topParagraph();
            guarded([this, &path] { loadFile(path); });
            Page->showParagraph(top);
        });
    });
}
void Treaderform::showLog(const QByteArray &data, const QString &fullName)
{
    // A fresh document takes the log, and the one shown before is freed. A big log comes in a
    // slice at a time; the first slice shows at once. A print of the log shown before stops.
    cancelPrintJob();
    m_load.reset();
    Page->dropIndex();
    QTextDocument *document = Page->replaceDocument();
    Page->setTextCursor(QTextCursor(document));
    m_load = std::make_unique<LogLoad>(document, data);
    setStatusText(fullName);
    // A file with something in it that shows nothing (only control characters, an RTF without
    // text) says so once it is read, rather than leaving an empty page unexplained.
    const qsizetype size = data.size();
    if (m_load->isFinished())
        reportEmpty(size, fullName);
    else
        connect(m_load.get(), &LogLoad::finished, this, [this, size, fullName] { reportEmpty(size, fullName); });
}

void Treaderform::reportEmpty(qsizetype fileSize, const QString &fullName)
{
    if (fileSize > 0 && Page->document()->isEmpty())
        showError(QStringLiteral("File %1 holds %2 bytes, but no text that can be shown").arg(fullName).arg(fileSize));
}

void Treaderform::setStatusText(const QString &text)
{
    StatusPanel->setText(text);
    // The name of the open log reaches screen readers, and each change is announced.
    StatusPanel->setAccessibleDescription(text);
    QAccessibleEvent changed(StatusPanel, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void Treaderform::Print1Click()
{
    if (isPrinting())
        return;
    // The system's words, then what to do instead: a PDF can be printed on another computer.
    if (!m_dialogs->printerAvailable())
        throw ApplicationError("There is no default printer currently selected: no printer is installed on this "
                               "computer. File > Export as PDF writes the log to a file that can be printed "
                               "elsewhere");
    std::unique_ptr<QPrinter> printer = m_dialogs->choosePrinter(this);
    if (!printer)
        return;
    printer->setDocName(windowTitle());
    // A printer that writes to a file gets what an export gets: never a pipe or a device.
    if (!printer->outputFileName().isEmpty())
        OutputFile::prepare(printer->outputFileName());
    PrintJob::Output output;
    output.sheet = printer->pageRect(QPrinter::DevicePixel).size();
    // A printer that cannot make copies itself gets the whole document once per copy.
    output.copies = printer->supportsMultipleCopies() ? 1 : qMax(1, printer->copyCount());
    output.device = std::move(printer);
    startPrintJob(std::move(output), QStringLiteral("Printing"));
}

void Treaderform::ExportPdf1Click()
{
    if (isPrinting())
        return;
    // Next to the open log, named after it; with none open, in the documents folder.
    const QString log = StatusPanel->text();
    const QString folder = log.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                         : QFileInfo(log).absolutePath();
    const QString proposed = log.isEmpty() ? QStringLiteral("Conversation log.pdf")
                                           : QFileInfo(log).completeBaseName() + QStringLiteral(".pdf");
    const std::optional<QString> chosen = m_dialogs->exportFileName(this, folder, proposed);
    if (!chosen)
        return;
    // Opened here rather than by the PDF writer, which reports no reason when it cannot create
    // the file, and would wait for good on a pipe.
    PrintJob::Output output;
    output.file = OutputFile::open(*chosen, &output.created);
    output.fileName = *chosen;
    // The sheets a PDF printer has, so that an export lays out as a printout to a file does.
    QPrinter pdfPrinter(QPrinter::HighResolution);
    pdfPrinter.setOutputFormat(QPrinter::PdfFormat);
    auto writer = std::make_unique<QPdfWriter>(output.file.get());
    writer->setResolution(pdfPrinter.resolution());
    writer->setPageLayout(pdfPrinter.pageLayout());
    writer->setCreator(pdfPrinter.creator());
    writer->setTitle(windowTitle());
    output.sheet = writer->pageLayout().paintRectPixels(writer->resolution()).size();
    output.device = std::move(writer);
    startPrintJob(std::move(output), QStringLiteral("Exporting"));
}

bool Treaderform::isPrinting() const
{
    return m_print && !m_print->isFinished();
}

void Treaderform::startPrintJob(PrintJob::Output output, const QString &verb)
{
    // The whole log is printed, also when it is still coming in: the job waits for the rest.
    PrintJob *job = nullptr;
    if (LogIndex *index = Page->index()) {
        // The page holds only part of a big log: the job gets a document of its own, which comes
        // in while it prints, as a log shown whole comes into the page.
        const qint64 needed = LogFile::memoryToShow(index->fileSize(), false);
        const qint64 available = LogFile::availableMemory();
        if (available >= 0 && needed > available)
            throw ApplicationError(QStringLiteral("%1 %2 would take about %3 MB of memory, and only %4 MB are free")
                                       .arg(verb, StatusPanel->text())
                                       .arg(needed >> 20)
                                       .arg(available >> 20)
                                       .toStdString());
        const QByteArray data = index->readAll();
        if (data.isEmpty())
            throw ApplicationError(QStringLiteral("Cannot read file %1").arg(StatusPanel->text()).toStdString());
        auto *document = new QTextDocument;
        document->setDefaultFont(Page->document()->defaultFont());
        document->setDefaultTextOption(Page->document()->defaultTextOption());
        document->setDocumentMargin(Page->document()->documentMargin());
        auto *load = new LogLoad(document, data);
        job = new PrintJob(*document, std::move(output), verb, [load] { return load->isFinished(); }, this);
        // Both go with the job.
        document->setParent(job);
        load->setParent(job);
    } else {
        job = new PrintJob(*Page->document(), std::move(output), verb,
                           [this] { return !m_load || m_load->isFinished(); }, this);
    }
    m_print = job;
    connect(job, &PrintJob::failed, this, &Treaderform::showError);
    connect(job, &PrintJob::finished, this, [this, job] {
        if (m_print == job)
            m_print = nullptr;
        job->deleteLater();
    });
    try {
        job->start();
    } catch (...) {
        m_print = nullptr;
        delete job;
        throw;
    }
}

void Treaderform::cancelPrintJob()
{
    if (m_print)
        m_print->cancel();
}

void Treaderform::Close1Click()
{
    cancelPrintJob();
    m_load.reset();
    Page->dropIndex();
    Page->clear();
    setStatusText(QString());
}

void Treaderform::Exit1Click()
{
    close();
}

void Treaderform::ToolButton1Click()
{
    Open1Click();
}

void Treaderform::ToolButton2Click()
{
    Print1Click();
}

void Treaderform::ToolButton3Click()
{
    Close1Click();
}

namespace {

// The local files among dropped addresses, in their order.
QStringList droppedFiles(const QMimeData *data)
{
    QStringList files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

} // namespace

void Treaderform::dragEnterEvent(QDragEnterEvent *event)
{
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Treaderform::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened once the drop is over: the file manager waits for the drop to end, and an error box
    // inside it would hold both programs. One log is shown at a time: the first is opened, and
    // the user is told that the others were not.
    const QString path = files.first();
    const qsizetype others = event->mimeData()->urls().size() - 1;
    QTimer::singleShot(0, this, [this, path, others] {
        openLogFile(path);
        const QString fullName = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        if (others > 0 && StatusPanel->text() == fullName) {
            m_dialogs->message(this, QLatin1String(ReaderSettings::ApplicationTitle),
                               others == 1 ? QStringLiteral("Only one log is opened at a time: %1 was opened, "
                                                            "the other dropped file was not.")
                                                 .arg(fullName)
                                           : QStringLiteral("Only one log is opened at a time: %1 was opened, "
                                                            "the other %2 dropped files were not.")
                                                 .arg(fullName)
                                                 .arg(others));
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Edit menu

void Treaderform::Find1Click()
{
    FindBar_->open();
}

void Treaderform::FindNext1Click()
{
    FindBar_->findNext();
}

void Treaderform::FindPrevious1Click()
{
    FindBar_->findPrevious();
}

// ---------------------------------------------------------------------------------------------
// Help menu

void Treaderform::Reader1Click()
{
    Helpage->show();
    Page->hide();
    ToolBar->setEnabled(false);
    // The keys that leave help reach it at once.
    Helpage->setFocus(Qt::OtherFocusReason);
}

void Treaderform::HelpageClick()
{
    ToolBar->setEnabled(true);
    Page->show();
    Helpage->hide();
    Page->setFocus(Qt::OtherFocusReason);
}

void Treaderform::Website1Click()
{
    ShellStarter::openUrl(QUrl(QLatin1String(ReaderSettings::WebSiteAddress)));
}

void Treaderform::About1Click()
{
    if (m_aboutBox)
        m_aboutBox->exec();
}
