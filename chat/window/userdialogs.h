#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// Every modal question and message of the chat window goes through here, so that tests can answer
// them. The real ones run a nested event loop: socket events are still handled while one is open.
class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    // A text prompt of at most 255 characters; nullopt when cancelled.
    virtual std::optional<QString> inputQuery(QWidget *parent, const QString &caption,
                                              const QString &prompt, const QString &initialText) = 0;
    // A plain message box with an OK button.
    virtual void message(QWidget *parent, const QString &caption, const QString &text) = 0;
    // The application's error box.
    virtual void error(QWidget *parent, const QString &caption, const QString &text) = 0;
    // The save dialog; the chosen full file name, or nullopt when cancelled.
    virtual std::optional<QString> saveFileName(QWidget *parent, const QString &folder,
                                                const QString &proposedName) = 0;

    // Files in a private conversation. The file to send; nullopt when cancelled.
    virtual std::optional<QString> openFileName(QWidget *parent, const QString &caption)
    {
        Q_UNUSED(parent);
        Q_UNUSED(caption);
        return std::nullopt;
    }
    // Where a received file goes (any name, no suffix added, no question about an existing file:
    // the caller asks); nullopt when cancelled.
    virtual std::optional<QString> saveReceivedFileName(QWidget *parent, const QString &folder,
                                                        const QString &proposedName)
    {
        Q_UNUSED(parent);
        Q_UNUSED(folder);
        Q_UNUSED(proposedName);
        return std::nullopt;
    }
    // A question answered Yes (true) or No; No is the default button.
    virtual bool confirm(QWidget *parent, const QString &caption, const QString &text)
    {
        Q_UNUSED(parent);
        Q_UNUSED(caption);
        Q_UNUSED(text);
        return false;
    }

    // An address to connect to: typed, or chosen from `choices` (the addresses joined before,
    // newest first); nullopt when cancelled. Unless a subclass shows the list, the prompt offers
    // the newest.
    virtual std::optional<QString> chooseAddress(QWidget *parent, const QString &caption, const QString &prompt,
                                                 const QStringList &choices)
    {
        return inputQuery(parent, caption, prompt, choices.value(0));
    }

    // What to do with what closing the window would lose: save it first, discard it, or not close.
    enum class CloseAnswer { Save, Discard, Cancel };
    virtual CloseAnswer askBeforeClose(QWidget *parent, const QString &caption, const QString &text)
    {
        Q_UNUSED(parent);
        Q_UNUSED(caption);
        Q_UNUSED(text);
        return CloseAnswer::Discard;
    }
};

class QtUserDialogs : public UserDialogs
{
public:
    std::optional<QString> inputQuery(QWidget *parent, const QString &caption,
                                      const QString &prompt, const QString &initialText) override;
    void message(QWidget *parent, const QString &caption, const QString &text) override;
    void error(QWidget *parent, const QString &caption, const QString &text) override;
    std::optional<QString> saveFileName(QWidget *parent, const QString &folder,
                                        const QString &proposedName) override;
    std::optional<QString> openFileName(QWidget *parent, const QString &caption) override;
    std::optional<QString> saveReceivedFileName(QWidget *parent, const QString &folder,
                                                const QString &proposedName) override;
    bool confirm(QWidget *parent, const QString &caption, const QString &text) override;
    std::optional<QString> chooseAddress(QWidget *parent, const QString &caption, const QString &prompt,
                                         const QStringList &choices) override;
    CloseAnswer askBeforeClose(QWidget *parent, const QString &caption, const QString &text) override;
};
