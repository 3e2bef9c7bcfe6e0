#include "readerdialogs.h"

#include "errorbox.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

std::optional<QString> QtReaderDialogs::openFileName(QWidget *parent, const QString &folder)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // One file, named freely: a name that does not exist is the reader's to report.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Confabo Logs (*.cfl)"));
    dialog.setDefaultSuffix(QStringLiteral("cfl"));
    dialog.setDirectory(folder);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

bool QtReaderDialogs::printerAvailable()
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

std::unique_ptr<QPrinter> QtReaderDialogs::choosePrinter(QWidget *parent)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), parent);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    // Printer, its properties and the number of copies only: no page range, no selection, no file.
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintCollateCopies);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    return printer;
}

void QtReaderDialogs::error(QWidget *parent, const QString &caption, const QString &text)
{
    ErrorBox::show(parent, caption, text);
}
