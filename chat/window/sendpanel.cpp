/*
 * Paints a caption inside a two-line bevel and reports the press and release of any mouse button.
 * The pressed look is a flag of its own: the mouse handlers here do not touch it, only
 * setPressedLook() does, so the panel can look pressed without the mouse. For a left click the
 * order is mouseDown(), clicked(), mouseUp().
 */
#include "sendpanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

SendPanel::SendPanel(const QString &caption, QWidget *parent) : QAbstractButton(parent)
{
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
    setAutoRepeat(false);
}

void SendPanel::setPressedLook(bool pressed)
{
    if (m_pressedLook == pressed)
        return;
    m_pressedLook = pressed;
    update();
}

QSize SendPanel::sizeHint() const
{
    return {45, 27};
}

QSize SendPanel::minimumSizeHint() const
{
    return {45, 26};
}

void SendPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());

    // Raised inner and lowered outer bevel at rest; the other way round while pressed.
    const QPalette &pal = palette();
    const QColor light = pal.light().color();
    const QColor dark = pal.dark().color();
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // The two pairs of lines share the top right and bottom left corners; the second colour is
    // drawn later and takes them.
    auto bevel = [&painter](const QRect &r, const QColor &topLeft, const QColor &bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    };
    if (m_pressedLook) {
        bevel(outer, light, dark);
        bevel(inner, dark, light);
    } else {
        bevel(outer, dark, light);
        bevel(inner, light, dark);
    }

    painter.setPen(m_pressedLook ? QColor(255, 0, 0) : pal.buttonText().color());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void SendPanel::mousePressEvent(QMouseEvent *event)
{
    Q_EMIT mouseDown(event->button());
    QAbstractButton::mousePressEvent(event);
    // The base class ignores presses of buttons other than the left; accepting afterwards keeps
    // them from going on to the parent widget.
    event->accept();
}

void SendPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class emits clicked() for a left release over the button, so the click comes first.
    QAbstractButton::mouseReleaseEvent(event);
    Q_EMIT mouseUp(event->button());
    event->accept();
}
