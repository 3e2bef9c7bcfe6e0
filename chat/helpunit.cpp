/*
 * Builds a window filled by one read-only text page. A show that the program asked for leads
 * through showEvent to FormShow.
 */
#include "helpunit.h"

#include <QShowEvent>
#include <QTextEdit>
#include <QVBoxLayout>

Thelpform::Thelpform(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("helpform"));
    setWindowTitle(QStringLiteral("Confabo 121 Help"));
    resize(500, 400);
    Helpage = new QTextEdit(this);
    Helpage->setObjectName(QStringLiteral("Helpage"));
    Helpage->setAccessibleName(QStringLiteral("Help"));
    Helpage->setReadOnly(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Helpage);
}

void Thelpform::FormShow()
{
}

void Thelpform::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimized window, and
    // does not count as a new showing.
    if (!event->spontaneous())
        FormShow();
}
