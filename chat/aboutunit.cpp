#include "aboutunit.h"

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Confabo 121"));
}

void TAboutBox::FormActivate()
{
}
