#pragma once

#include <QString>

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
};
