/*
 * Shows one row of text and buttons per file transfer and turns clicks, menu commands and drops
 * into calls on the session. Control runs in a circle: a button, sendFileCommand or a drop asks
 * the session for something, the session answers with fileEvent, and show() builds, updates or
 * removes the row from that event. m_rows, keyed by direction and id, holds the rows on show, and
 * the panel itself is visible while that map has entries. Dialogs may let events in while they are
 * open, so save() looks its row up again after asking the person something.
 */
#include "filetransferpanel.h"

#include "chatsession.h"
#include "sessionwords.h"
#include "userdialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString Caption = QStringLiteral("Confabo 121");
} // namespace

const QString FileTransferPanel::SendCaption = QStringLiteral("Send a file to the peer");

QString FileTransferPanel::replaceQuestion(const QString &path)
{
    return QStringLiteral("%1 already exists. Replace it?").arg(path);
}

FileTransferPanel::FileTransferPanel(ChatSession *session, Dialogs dialogs, Note note, QWidget *parent)
    : QWidget(parent),
      m_session(session),
      m_dialogs(std::move(dialogs)),
      m_note(std::move(note)),
      m_downloadFolder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
      m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("FileTransfers"));
    setAccessibleName(QStringLiteral("File transfers"));
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(2);
    // Hidden explicitly, so that showing the parent window does not show an empty panel; makeRow()
    // shows it with the first row.
    hide();
    // This show takes a FileEvent and hides QWidget::show by name, which is why makeRow() has to
    // write QWidget::show() in full.
    connect(session, &ChatSession::fileEvent, this, &FileTransferPanel::show);
}

// Also serves save() as the test whether an offer is still open after a dialog; an unknown key
// gives nullptr.
QWidget *FileTransferPanel::row(Direction direction, quint32 id) const
{
    const auto found = m_rows.find({direction, id});
    return found == m_rows.end() ? nullptr : found->second.widget;
}

// ---------------------------------------------------------------------------------------------
// Sending

void FileTransferPanel::sendFileCommand()
{
    // Said before a file is chosen: there is no point in choosing one.
    if (const FileRefusal refusal = m_session->fileRefusal(); refusal.refused()) {
        m_dialogs().message(window(), Caption, SessionWords::fileRefusal(refusal));
        return;
    }
    // A cancelled dialog gives no path and nothing happens. The session may have changed while the
    // dialog was open, so sendFiles() still handles a refusal for the chosen file.
    if (const std::optional<QString> path = m_dialogs().openFileName(window(), SendCaption))
        sendFiles({*path});
}

void FileTransferPanel::sendFiles(const QStringList &paths)
{
    // Files are offered one by one, and a refused one does not stop the rest: of three paths with
    // the second refused, the first and third still go to the session and one note is written.
    for (const QString &path : paths) {
        if (const FileRefusal refusal = m_session->sendFile(path); refusal.refused())
            m_note(SessionWords::fileRefusal(refusal));
    }
}

// Looks at the form of the URL only: a web link is left out, while a folder or a path that no
// longer exists passes and is left to the session. Null or URL-less data gives an empty list,
// which eventFilter() takes as "not ours".
QStringList FileTransferPanel::localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

// The panel becomes an event filter on the targets, so eventFilter() sees their drags before they
// do and can leave the rest, such as dragged text, to them.
void FileTransferPanel::acceptFileDrops(const QList<QWidget *> &targets)
{
    for (QWidget *target : targets) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

bool FileTransferPanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this one cast fits both event types.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Without local files the event is not accepted here and goes on to the widget's own
        // handling.
        if (localFiles(drag->mimeData()).isEmpty())
            break;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localFiles(drop->mimeData());
        if (paths.isEmpty())
            break;
        drop->acceptProposedAction();
        // A refusal that holds for the session as a whole is said once for the drop; going
        // straight to sendFiles() could repeat it for every file dropped.
        if (const FileRefusal refusal = m_session->fileRefusal(); refusal.refused())
            m_note(SessionWords::fileRefusal(refusal));
        else
            sendFiles(paths);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Receiving

void FileTransferPanel::save(quint32 id)
{
    const std::optional<QString> target =
        m_dialogs().saveReceivedFileName(window(), m_downloadFolder, m_session->offeredFileName(id));
    // The dialog runs the event loop: the offer or the whole conversation may have ended meanwhile,
    // and its row with it.
    if (!target || !row(Direction::Incoming, id))
        return;
    bool replace = false;
    for (;;) {
        // Runs at most twice. The first call has replace false; if the answer is Exists and the
        // person agrees, the second call has replace true. Every other answer ends the method.
        const FileSaveAnswer answer = m_session->saveOfferedFile(id, *target, replace);
        switch (answer.verdict) {
        // Neither answer needs anything here: the row changes when the session sends its next
        // fileEvent.
        case FileSaveAnswer::Verdict::Ready:
        case FileSaveAnswer::Verdict::Gone:
            return;
        case FileSaveAnswer::Verdict::Exists:
            // Exists after consent was already given ends the save instead of asking the same
            // question again.
            if (replace || !m_dialogs().confirm(window(), Caption, replaceQuestion(*target)))
                return;
            // The question runs the event loop as well, so the offer may have ended while it was
            // open.
            if (!row(Direction::Incoming, id))
                return;
            replace = true;
            continue;
        case FileSaveAnswer::Verdict::NoSpace:
            // The row is left as it is after a message, so the person can press Save... again and
            // choose another folder.
            m_dialogs().message(window(), Caption,
                                QStringLiteral("There is not enough free space for the file there. %1").arg(answer.reason));
            return;
        case FileSaveAnswer::Verdict::Refused:
            m_dialogs().message(window(), Caption,
                                QStringLiteral("The file cannot be saved there: %1").arg(answer.reason));
            return;
        }
    }
}

// Does not touch the row: it goes when the session reports Ended, which keeps the panel in step
// with the session. The same holds for cancel().
void FileTransferPanel::decline(quint32 id)
{
    m_session->declineFile(id);
}

void FileTransferPanel::cancel(Direction direction, quint32 id)
{
    m_session->cancelFile(direction, id);
}

// ---------------------------------------------------------------------------------------------
// Rows

QPushButton *FileTransferPanel::addButton(Row &row, const char *objectName, const QString &caption,
                                          const QString &accessibleName)
{
    // The row's widget must already have its layout, which makeRow() sets up.
    auto *button = new QPushButton(caption, row.widget);
    button->setObjectName(QLatin1String(objectName));
    // Keeps the caption with its '&', since assignLetters() may strip it from the visible text and
    // must be able to put it back.
    button->setProperty(LetteredCaption, caption);
    button->setAccessibleName(accessibleName);
    // Keeps Enter pressed elsewhere in a dialog from triggering a file button.
    button->setAutoDefault(false);
    row.widget->layout()->addWidget(button);
    // At once, not from the event loop: the keyboard may reach it before the loop runs again.
    button->show();
    return button;
}

void FileTransferPanel::assignLetters()
{
    // An underlined letter leads to one button only: the first row with a command has its
    // letter, the same command in later rows is reached with Tab.
    QStringList lettered;
    // Goes in key order, by direction and then id, not by place in the layout. With incoming
    // offers 3 and 5, row 3 gets "Sa&ve..." and "&Decline" and row 5 gets "Save..." and "Decline";
    // when row 3 goes, the next run gives row 5 its letters. Captions are compared whole, so two
    // different captions in the panel must not share a letter.
    for (const auto &[key, row] : m_rows) {
        const auto buttons = row.widget->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            const QString caption = button->property(LetteredCaption).toString();
            if (caption.isEmpty())
                continue;
            if (lettered.contains(caption)) {
                button->setText(QString(caption).remove(QLatin1Char('&')));
            } else {
                button->setText(caption);
                lettered.append(caption);
            }
        }
    }
}

FileTransferPanel::Row &FileTransferPanel::makeRow(const FileEvent &event, const QString &objectName,
                                                   const QString &text)
{
    const Key key{event.direction, event.id};
    // A key has one row at most, so an offer's row is replaced when its transfer starts. Whatever
    // the caller needs from the old row, such as name or focus, must be read before this call.
    removeRow(key);
    // References into a std::map survive the insertion of other rows, so callers may go on using
    // the one returned until this row is removed.
    Row &row = m_rows[key];
    row.name = event.name;
    row.size = event.size;
    row.widget = new QWidget(this);
    row.widget->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    row.label = new QLabel(row.widget);
    row.label->setObjectName(QStringLiteral("FileText"));
    // The name comes from the peer: never markup.
    row.label->setTextFormat(Qt::PlainText);
    row.label->setWordWrap(true);
    row.label->setText(text);
    row.widget->setAccessibleName(text);
    layout->addWidget(row.label, 1);
    m_layout->addWidget(row.widget);
    row.widget->show();
    // Needed each time, not just for the first row: the removeRow() above hides the panel when it
    // takes the last one.
    QWidget::show();
    return row;
}

void FileTransferPanel::removeRow(const Key &key)
{
    const auto found = m_rows.find(key);
    if (found == m_rows.end())
        return;
    // Read before hiding, because Qt moves the focus away from a widget that is hidden.
    const bool hadFocus = found->second.widget->isAncestorOf(QApplication::focusWidget());
    found->second.widget->hide();
    // Deleted later, as this may run inside the clicked signal of a button in this very row. Until
    // then the widget still exists, hence the hide() above.
    found->second.widget->deleteLater();
    // Erased before the letters are shared out, so that the row on its way out does not keep one.
    m_rows.erase(found);
    assignLetters();
    if (m_rows.empty())
        hide();
    // The keyboard stays in the panel while rows are left, otherwise returns to the window.
    if (hadFocus) {
        // Stays null when no keyboard home was set or the first row has no button; the focus is
        // then left where Qt put it.
        QWidget *next = m_rows.empty() ? m_home : m_rows.begin()->second.widget->findChild<QPushButton *>();
        if (next)
            next->setFocus(Qt::OtherFocusReason);
    }
}

void FileTransferPanel::showProgress(Row &row, const FileEvent &event)
{
    // Takes the name from the row, not the event. An incoming report.pdf at 40 percent reads
    // "Receiving report.pdf: 40 %"; the speed is added only when it is above zero.
    QString text = QStringLiteral("%1 %2: %3 %")
                       .arg(event.direction == Direction::Incoming ? QStringLiteral("Receiving") : QStringLiteral("Sending"),
                            row.name)
                       .arg(event.percent);
    if (event.bytesPerSecond > 0)
        text += QStringLiteral(" (%1/s)").arg(fileSizeText(event.bytesPerSecond));
    row.label->setText(text);
    row.widget->setAccessibleName(text);
    if (row.bar)
        row.bar->setValue(event.percent);
}

void FileTransferPanel::show(const FileEvent &event)
{
    using Kind = FileEvent::Kind;
    // Notes are passed on before the kind is looked at, so an Ended event can still say why the
    // transfer ended.
    if (!event.note.isEmpty())
        m_note(event.note);
    const Key key{event.direction, event.id};
    if (event.kind == Kind::Ended) {
        removeRow(key);
        return;
    }
    switch (event.kind) {
    case Kind::Offered:
        if (event.direction == Direction::Incoming) {
            Row &row = makeRow(event, QStringLiteral("FileOffer%1").arg(event.id), event.note);
            // Copied for the lambdas: the event is a reference that need not exist any more when a
            // button is clicked.
            const quint32 id = event.id;
            // Alt+S is the Settings menu's.
            QPushButton *save = addButton(row, "SaveFile", QStringLiteral("Sa&ve..."),
                                          QStringLiteral("Save %1").arg(event.name));
            QPushButton *decline = addButton(row, "DeclineFile", QStringLiteral("&Decline"),
                                             QStringLiteral("Decline %1").arg(event.name));
            connect(save, &QPushButton::clicked, this, [this, id] { this->save(id); });
            connect(decline, &QPushButton::clicked, this, [this, id] { this->decline(id); });
            // Screen readers hear the offer although the keyboard stays where the person types.
            QAccessibleEvent alert(row.widget, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
            assignLetters();
        } else {
            Row &row = makeRow(event, QStringLiteral("FileSending%1").arg(event.id),
                               QStringLiteral("Offering %1 (%2): waiting for the peer")
                                   .arg(event.name, fileSizeText(event.size)));
            const quint32 id = event.id;
            QPushButton *cancel = addButton(row, "CancelFile", QStringLiteral("&Cancel"),
                                            QStringLiteral("Cancel sending %1").arg(event.name));
            connect(cancel, &QPushButton::clicked, this, [this, id] { this->cancel(Direction::Outgoing, id); });
            assignLetters();
        }
        return;
    case Kind::Started: {
        const auto found = m_rows.find(key);
        FileEvent named = event;
        if (found != m_rows.end()) {
            // The name and size from the offer's row win over those in the event; without such a
            // row the event's own are used.
            named.name = found->second.name;
            named.size = found->second.size;
        }
        const bool incoming = event.direction == Direction::Incoming;
        // Must come before makeRow(), which removes the old row and moves the focus elsewhere.
        const bool hadFocus = found != m_rows.end() && found->second.widget->isAncestorOf(QApplication::focusWidget());
        // Incoming transfer 7 changes from FileOffer7 to FileReceiving7, while an outgoing one
        // stays FileSending7. The text is empty here because showProgress() fills it in below.
        Row &row = makeRow(named, QStringLiteral("%1%2").arg(incoming ? QStringLiteral("FileReceiving") : QStringLiteral("FileSending")).arg(event.id), {});
        row.bar = new QProgressBar(row.widget);
        row.bar->setObjectName(QStringLiteral("FileProgress"));
        row.bar->setAccessibleName(QStringLiteral("Progress of %1").arg(row.name));
        row.bar->setRange(0, 100);
        row.bar->setMaximumWidth(80);
        row.widget->layout()->addWidget(row.bar);
        row.bar->show();
        QPushButton *cancel = addButton(row, "CancelFile", QStringLiteral("&Cancel"),
                                        QStringLiteral("Cancel %1 %2").arg(incoming ? QStringLiteral("receiving") : QStringLiteral("sending"), row.name));
        const quint32 id = event.id;
        const Direction direction = event.direction;
        connect(cancel, &QPushButton::clicked, this, [this, direction, id] { this->cancel(direction, id); });
        showProgress(row, event);
        assignLetters();
        // A person who was on a button of the old row lands on Cancel in the new one, instead of
        // where removeRow() sent the focus.
        if (hadFocus)
            cancel->setFocus(Qt::OtherFocusReason);
        return;
    }
    case Kind::Progress:
        // Progress for an unknown transfer, or one whose row has no bar because it has not
        // started, is ignored.
        if (const auto found = m_rows.find(key); found != m_rows.end() && found->second.bar)
            showProgress(found->second, event);
        return;
    default:
        return;
    }
}
