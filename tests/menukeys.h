#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

// The underlined letter of a caption ("&File" -> 'f', "E&xit" -> 'x'), in lower case, or a null
// QChar when it has none; "&&" stands for an ampersand and underlines nothing.
inline QChar mnemonicOf(const QString &caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != u'&')
            continue;
        if (caption.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return caption.at(i + 1).toLower();
    }
    return {};
}

// The caption as the user reads it: "E&xit" -> "Exit".
inline QString withoutMnemonic(const QString &caption)
{
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&' && i + 1 < caption.size())
            ++i;
        shown += caption.at(i);
    }
    return shown;
}

// What is wrong with the underlined letters of one menu or menu bar: an item without one, a
// letter that two items share. Separators and hidden items are left out.
inline QStringList mnemonicProblems(const QList<QAction *> &actions)
{
    QStringList problems;
    QHash<QChar, QString> taken;
    for (const QAction *action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QChar letter = mnemonicOf(action->text());
        if (letter.isNull()) {
            problems << QStringLiteral("no underlined letter: ") + action->text();
            continue;
        }
        if (taken.contains(letter))
            problems << QStringLiteral("%1 and %2 share %3").arg(taken.value(letter), action->text(), letter);
        taken.insert(letter, action->text());
    }
    return problems;
}

// The same for a menu bar and every menu in it, each menu named before its problems.
inline QStringList menuBarMnemonicProblems(const QMenuBar *bar)
{
    QStringList problems = mnemonicProblems(bar->actions());
    for (const QAction *title : bar->actions()) {
        if (const QMenu *menu = title->menu()) {
            for (const QString &problem : mnemonicProblems(menu->actions()))
                problems << withoutMnemonic(title->text()) + QStringLiteral(": ") + problem;
        }
    }
    return problems;
}

// The captions of every command in the menu bar's menus, as the user reads them.
inline QStringList menuCommandCaptions(const QMenuBar *bar)
{
    QStringList captions;
    for (const QAction *title : bar->actions()) {
        if (const QMenu *menu = title->menu()) {
            for (const QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    captions << withoutMnemonic(action->text());
            }
        }
    }
    return captions;
}
