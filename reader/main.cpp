#include "readerunit.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Conversation Log Reader"));
    Treaderform readerform;
    readerform.show();
    QApplication::exec();
    return 0;
}
