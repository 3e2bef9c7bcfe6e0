#include "readerunit.h"

#include <QTextEdit>

Treaderform::Treaderform(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("readerform"));
    setWindowTitle(QStringLiteral("Confabo Conversation Log Reader"));
    Page = new QTextEdit(this);
    Page->setObjectName(QStringLiteral("Page"));
    Page->setReadOnly(true);
    setCentralWidget(Page);
    resize(600, 600);
}
