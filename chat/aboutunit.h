#pragma once

#include <QDialog>

// The About box: modal, centred; its texts are set each time it becomes the active window.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    void FormActivate();
};
