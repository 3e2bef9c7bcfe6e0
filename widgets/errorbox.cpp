#include "errorbox.h"

#include <QMessageBox>

namespace ErrorBox {

void show(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    // Set before the text: a folder named "<b>x</b>" must show as typed, not in bold.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

} // namespace ErrorBox
