#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The About box: modal, fixed size, centred on the screen; its texts are set each time it becomes
// the active window (FormActivate).
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    void FormActivate();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QFrame *Panel = nullptr;
    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Copyright = nullptr;
    QLabel *Comments = nullptr;
    QPushButton *OKButton = nullptr;
};
