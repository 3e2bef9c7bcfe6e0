#pragma once

#include <QString>

class QWidget;

// The application's error box: stop icon, an OK button, modal. Its text is always plain text,
// since it often quotes what the user typed or the name of a file or folder.
namespace ErrorBox {

void show(QWidget *parent, const QString &caption, const QString &text);

} // namespace ErrorBox
