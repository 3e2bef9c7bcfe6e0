#include "readerdialogs.h"

#include "errorbox.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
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
    // No default suffix for the dialog to add: it would add it to the name of an existing file
    // too. logFileName() adds it only where no file has the name as typed.
    dialog.setDirectory(folder);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return logFileName(chosen.first());
}

std::optional<QString> QtReaderDialogs::exportFileName(QWidget *parent, const QString &folder,
                                                       const QString &proposedName)
{
    QFileDialog dialog(parent, QStringLiteral("Export as PDF"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setDirectory(folder);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

QString logFileName(const QString &chosen)
{
    if (chosen.isEmpty() || QFileInfo(chosen).fileName().contains(u'.') || QFileInfo::exists(chosen))
        return chosen;
    return chosen + QStringLiteral(".cfl");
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

void ReaderDialogs::message(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
