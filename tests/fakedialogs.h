#pragma once

#include "userdialogs.h"

#include <QList>
#include <QStringList>

#include <functional>

// Answers the chat window's prompts from a script and records every message and error box.
// Unscripted prompts keep their initial text, so a test only scripts what it cares about.
class FakeDialogs : public UserDialogs
{
public:
    struct Prompt
    {
        QString caption;
        QString prompt;
        QString initialText;
    };

    // Answers in order, per prompt text; nullopt stands for Cancel.
    QHash<QString, QList<std::optional<QString>>> answers;
    QList<Prompt> prompts;
    struct SaveRequest
    {
        QString folder;
        QString proposedName;
    };

    QStringList messages;
    QStringList errors;
    QStringList errorCaptions;
    // Captions of every message and error box, in order.
    QStringList captions;
    // The file chosen in the save dialog, or nullopt for Cancel.
    std::optional<QString> saveAnswer;
    QList<SaveRequest> saveRequests;
    // Run while a prompt or the save dialog is "open", like the nested event loop of a real one.
    std::function<void()> whilePromptOpen;
    std::function<void()> whileSaveOpen;

    void answer(const QString &prompt, std::optional<QString> text) { answers[prompt].append(std::move(text)); }

    std::optional<QString> inputQuery(QWidget *, const QString &caption, const QString &prompt,
                                      const QString &initialText) override
    {
        prompts.append({caption, prompt, initialText});
        if (whilePromptOpen)
            whilePromptOpen();
        QList<std::optional<QString>> &queue = answers[prompt];
        if (queue.isEmpty())
            return initialText.isEmpty() ? std::optional<QString>() : std::optional<QString>(initialText);
        return queue.takeFirst();
    }
    void message(QWidget *, const QString &caption, const QString &text) override
    {
        captions.append(caption);
        messages.append(text);
    }
    void error(QWidget *, const QString &caption, const QString &text) override
    {
        captions.append(caption);
        errorCaptions.append(caption);
        errors.append(text);
    }
    std::optional<QString> saveFileName(QWidget *, const QString &folder, const QString &proposedName) override
    {
        saveRequests.append({folder, proposedName});
        if (whileSaveOpen)
            whileSaveOpen();
        return saveAnswer;
    }

    // Files: the file chosen to send, where a received file goes, the answers to questions (in
    // order; No when none is scripted), and what was asked.
    std::optional<QString> openAnswer;
    QStringList openRequests;
    QList<std::optional<QString>> receivedSaveAnswers;
    QList<SaveRequest> receivedSaveRequests;
    QList<bool> confirmAnswers;
    QStringList confirmations;
    std::optional<QString> openFileName(QWidget *, const QString &caption) override
    {
        openRequests.append(caption);
        return openAnswer;
    }
    std::optional<QString> saveReceivedFileName(QWidget *, const QString &folder, const QString &proposedName) override
    {
        receivedSaveRequests.append({folder, proposedName});
        return receivedSaveAnswers.isEmpty() ? std::optional<QString>() : receivedSaveAnswers.takeFirst();
    }
    bool confirm(QWidget *, const QString &, const QString &text) override
    {
        confirmations.append(text);
        return !confirmAnswers.isEmpty() && confirmAnswers.takeFirst();
    }

    // The Connect prompt: the list offered each time; answered as the address prompt above.
    QList<QStringList> addressChoices;
    std::optional<QString> chooseAddress(QWidget *parent, const QString &caption, const QString &prompt,
                                         const QStringList &choices) override
    {
        addressChoices.append(choices);
        return inputQuery(parent, caption, prompt, choices.value(0));
    }

    // The question before closing: the answers in order (Discard when none is scripted), and what
    // was asked.
    QList<CloseAnswer> closeAnswers;
    QStringList closeQuestions;
    CloseAnswer askBeforeClose(QWidget *, const QString &, const QString &text) override
    {
        closeQuestions.append(text);
        return closeAnswers.isEmpty() ? CloseAnswer::Discard : closeAnswers.takeFirst();
    }
};
