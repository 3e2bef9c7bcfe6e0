#pragma once

#include <QString>

#include <memory>
#include <optional>

class QPrinter;
class QWidget;

// Every modal dialog of the reader goes through here, so that tests can answer them and print to
// a file. The real ones run a nested event loop.
class ReaderDialogs
{
public:
    virtual ~ReaderDialogs() = default;

    // The open dialog for conversation logs, starting in the given folder; the chosen file name,
    // which need not exist, or nullopt when cancelled.
    virtual std::optional<QString> openFileName(QWidget *parent, const QString &folder) = 0;
    // The save dialog for a PDF of the log, starting in `folder` with `proposedName`; the chosen
    // file name, or nullopt when cancelled.
    virtual std::optional<QString> exportFileName(QWidget *parent, const QString &folder,
                                                  const QString &proposedName) = 0;
    // Whether the system has a printer that the print dialog can offer.
    virtual bool printerAvailable() = 0;
    // The print dialog; the chosen printer with its settings and copies, or nullptr when cancelled.
    virtual std::unique_ptr<QPrinter> choosePrinter(QWidget *parent) = 0;
    // The application's error box: stop icon and an OK button.
    virtual void error(QWidget *parent, const QString &caption, const QString &text) = 0;
    // A plain message box with an OK button.
    virtual void message(QWidget *parent, const QString &caption, const QString &text);
};

class QtReaderDialogs : public ReaderDialogs
{
public:
    std::optional<QString> openFileName(QWidget *parent, const QString &folder) override;
    std::optional<QString> exportFileName(QWidget *parent, const QString &folder,
                                          const QString &proposedName) override;
    bool printerAvailable() override;
    std::unique_ptr<QPrinter> choosePrinter(QWidget *parent) override;
    void error(QWidget *parent, const QString &caption, const QString &text) override;
};

// The name of the log to open for a name chosen in the open dialog: a name without a dot gets the
// logs' extension, unless a file of that very name exists.
QString logFileName(const QString &chosen);
