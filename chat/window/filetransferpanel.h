#pragma once

#include "sessionfiles.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <utility>

class ChatSession;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class UserDialogs;

// The chat window's files: File > Send file... and files dropped on the window go to the session;
// offers from the peer wait here, one row each, "The peer offers report.pdf (2.4 MB)." with
// Save... and Decline, without blocking anything; a transfer under way shows its percentage and
// speed with Cancel. Every row is reached with Tab and its buttons have mnemonics. Save... asks
// where (the offered name, made safe, in the user's download folder), asks before replacing a
// file, and says why a folder cannot take the file. Notes go to the page through `note`. Names
// from the peer are plain text everywhere.
class FileTransferPanel : public QWidget
{
    Q_OBJECT

public:
    using Dialogs = std::function<UserDialogs &()>;
    using Note = std::function<void(const QString &)>;
    using Direction = FileEvent::Direction;

    static const QString SendCaption;
    static QString replaceQuestion(const QString &path);

    FileTransferPanel(ChatSession *session, Dialogs dialogs, Note note, QWidget *parent);

    // File > Send file...
    void sendFileCommand();
    // Offers each file; what cannot go is said in a note.
    void sendFiles(const QStringList &paths);
    // Local files dropped on these widgets are offered.
    void acceptFileDrops(const QList<QWidget *> &targets);
    // Where the keyboard goes back to when the last row goes while it had the focus.
    void setKeyboardHome(QWidget *home) { m_home = home; }
    // Where the save dialog starts: the user's download folder unless set.
    void setDownloadFolder(const QString &folder) { m_downloadFolder = folder; }

    // The row of a transfer (its objectName "FileOfferN", "FileSendingN" or "FileReceivingN"), or
    // nullptr; its buttons are "SaveFile", "DeclineFile" and "CancelFile".
    QWidget *row(Direction direction, quint32 id) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        QWidget *widget = nullptr;
        QLabel *label = nullptr;
        QProgressBar *bar = nullptr;
        QString name;
        qint64 size = 0;
    };
    using Key = std::pair<Direction, quint32>;

    void show(const FileEvent &event);
    void save(quint32 id);
    void decline(quint32 id);
    void cancel(Direction direction, quint32 id);
    Row &makeRow(const FileEvent &event, const QString &objectName, const QString &text);
    void showProgress(Row &row, const FileEvent &event);
    void removeRow(const Key &key);
    QPushButton *addButton(Row &row, const char *objectName, const QString &caption, const QString &accessibleName);
    static QStringList localFiles(const class QMimeData *mime);

    ChatSession *m_session;
    Dialogs m_dialogs;
    Note m_note;
    QString m_downloadFolder;
    QVBoxLayout *m_layout;
    QWidget *m_home = nullptr;
    // Gives each command's underlined letter to its first button in the panel only.
    void assignLetters();
    static constexpr const char *LetteredCaption = "letteredCaption";

    std::map<Key, Row> m_rows;
};
