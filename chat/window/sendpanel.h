#pragma once

#include <QAbstractButton>

// The Send button: a panel with a bevel that the window presses and releases. A left press and
// release over it is a click, delivered before mouseUp(); a press of any button raises mouseDown()
// and its release mouseUp(), also when released outside (the panel holds the mouse while a button
// is down). It never takes the keyboard focus.
class SendPanel : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SendPanel(const QString &caption, QWidget *parent = nullptr);

    void setPressedLook(bool pressed);
    bool hasPressedLook() const { return m_pressedLook; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void mouseDown(Qt::MouseButton button);
    void mouseUp(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressedLook = false;
};
