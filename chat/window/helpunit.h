#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QTextEdit;

// The help window: modeless, closing only hides it, and its page keeps its content between
// showings. Each change from hidden to shown fills the page (FormShow) from the help data file in
// the program's folder; without that file the built-in text stays, ending with a note.
class Thelpform : public QWidget
{
    Q_OBJECT

public:
    using ErrorBox = std::function<void(QWidget *parent, const QString &text)>;

    explicit Thelpform(QWidget *parent = nullptr);

    // Where the help data file is looked for; the program's own folder unless a test says otherwise.
    void setProgramFolder(const QString &folder);
    // Who shows a file that exists but cannot be read; a message box unless a test says otherwise.
    void setErrorBox(ErrorBox errorBox);

    void FormShow();

    static QString helpDataFileName();
    static QString missingFileNote();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showBuiltInText();
    void appendMissingFileNote();
    void placeOnScreen();

    QTextEdit *Helpage = nullptr;
    QString m_programFolder;
    ErrorBox m_errorBox;
};
