#pragma once

#include <QMainWindow>

class QTextEdit;

// The log reader's window: opens one conversation log at a time, prints it, closes it.
class Treaderform : public QMainWindow
{
    Q_OBJECT

public:
    explicit Treaderform(QWidget *parent = nullptr);

private:
    QTextEdit *Page = nullptr;
};
