/*
 * Puts up the chat window's questions and messages as modal Qt dialogs. Apart from error(), which
 * hands over to ErrorBox, the methods build their dialog as a local object, wait in exec() and
 * turn the outcome, where there is one, into a plain value. The class has no fields, so an answer
 * reaches the caller through the return value alone. Backing out gives the cautious result:
 * nullopt, false or CloseAnswer::Cancel.
 */
#include "userdialogs.h"

#include "errorbox.h"

#include <QDir>
#include <QFileDialog>
#include <QComboBox>
#include <QInputDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>

std::optional<QString> QtUserDialogs::inputQuery(QWidget *parent, const QString &caption,
                                                 const QString &prompt, const QString &initialText)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("InputQuery"));
    dialog.setWindowTitle(caption);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initialText);
    // The line edit exists once the text input mode is set, so it is looked up after that. The
    // limit also cuts the text already in the field: an initial text of 300 characters is shown as
    // its first 255.
    if (auto *field = dialog.findChild<QLineEdit *>())
        field->setMaxLength(255);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // May be an empty string: OK on an empty field is an answer, unlike the nullopt of a cancelled
    // prompt.
    return dialog.textValue();
}

void QtUserDialogs::message(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // By default a message box guesses whether its text is rich text; as plain text, something
    // like "<b>" in it is shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtUserDialogs::error(QWidget *parent, const QString &caption, const QString &text)
{
    ErrorBox::show(parent, caption, text);
}

std::optional<QString> QtUserDialogs::saveFileName(QWidget *parent, const QString &folder,
                                                   const QString &proposedName)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Confabo logs (*.cfl)"));
    // Added when the typed name has no suffix: "talk" becomes "talk.cfl", while "talk.txt" stays
    // as it is. Overwrite confirmation is left on here, so the dialog itself asks before an
    // existing file is chosen.
    dialog.setDefaultSuffix(QStringLiteral("cfl"));
    dialog.setDirectory(folder);
    dialog.selectFile(QDir(folder).filePath(proposedName));
    dialog.setSizeGripEnabled(true);
    // The check for an empty list guards constFirst() below, which must not be called on one.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtUserDialogs::openFileName(QWidget *parent, const QString &caption)
{
    QFileDialog dialog(parent, caption);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtUserDialogs::saveReceivedFileName(QWidget *parent, const QString &folder,
                                                           const QString &proposedName)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveReceivedDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Whether to replace is asked afterwards, when the file is about to be written.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDirectory(folder);
    // No default suffix is set, so a name such as "notes" comes back without an extension added.
    dialog.selectFile(QDir(folder).filePath(proposedName));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool QtUserDialogs::confirm(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("ConfirmBox"));
    box.setTextFormat(Qt::PlainText);
    // Enter on the untouched box therefore answers No. Escape does too, as No is the box's only
    // rejecting button, so true needs a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtUserDialogs::chooseAddress(QWidget *parent, const QString &caption, const QString &prompt,
                                                    const QStringList &choices)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AddressQuery"));
    dialog.setWindowTitle(caption);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    // An editable list: a new address is typed, an earlier one chosen with the arrows.
    dialog.setComboBoxItems(choices);
    dialog.setComboBoxEditable(true);
    // value(0) gives an empty string when there are no choices, where indexing the list would be
    // out of range.
    dialog.setTextValue(choices.value(0));
    if (auto *field = dialog.findChild<QComboBox *>()) {
        field->setAccessibleName(QStringLiteral("Address"));
        // A combo box has a line edit only while it is editable, so this depends on
        // setComboBoxEditable(true) above.
        if (QLineEdit *edit = field->lineEdit()) {
            edit->setMaxLength(255);
            // With the proposed address selected, the first character typed replaces it instead of
            // being added to it.
            edit->selectAll();
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

UserDialogs::CloseAnswer QtUserDialogs::askBeforeClose(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                    parent);
    box.setObjectName(QStringLiteral("CloseQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Save);
    // Escape or closing the box counts as Cancel and ends in the default branch below, so neither
    // discards anything.
    box.setEscapeButton(QMessageBox::Cancel);
    // Only the captions change; exec() still returns the standard button values that the switch
    // compares.
    box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
    switch (box.exec()) {
    case QMessageBox::Save:
        return CloseAnswer::Save;
    case QMessageBox::Discard:
        return CloseAnswer::Discard;
    default:
        return CloseAnswer::Cancel;
    }
}
