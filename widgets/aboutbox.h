#pragma once

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QSize>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

// What tells one program's About box from the other's: its caption, picture, colours, the place
// of a few controls, and the texts it shows.
struct AboutBoxDesign
{
    QString caption;
    QString iconPath;
    QPoint iconPosition;
    // Left edge of ProductName and Version on the panel.
    int nameLeft = 0;
    QSize commentsSize;
    // The box's background; invalid for the system's button face.
    QColor background;
    QColor panelColour;

    QString productName;
    QString version;
    QString copyright;
    QString comments;
};

// The About box: modal, fixed size (298 x 213), centred on the screen. A panel holds the program's
// icon and four labels, whose texts are set each time the box becomes the active window
// (FormActivate); OK closes it.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit AboutBox(const AboutBoxDesign &design, QWidget *parent = nullptr);

    void FormActivate();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AboutBoxDesign m_design;
    QFrame *Panel = nullptr;
    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Copyright = nullptr;
    QLabel *Comments = nullptr;
    QPushButton *OKButton = nullptr;
};
