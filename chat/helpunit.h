#pragma once

#include <QWidget>

class QTextEdit;

// The help window: modeless, closing only hides it, and its page keeps its content between
// showings. Each change from hidden to shown fills the page (FormShow).
class Thelpform : public QWidget
{
    Q_OBJECT

public:
    explicit Thelpform(QWidget *parent = nullptr);

    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QTextEdit *Helpage = nullptr;
};
