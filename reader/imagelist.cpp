/*
 * Loads the tool buttons' icons from the program's resources once and hands them out by index.
 */
#include "imagelist.h"

ImageList::ImageList(QObject *parent)
    : QObject(parent),
      m_pictures{QIcon(QStringLiteral(":/open.png")), QIcon(QStringLiteral(":/print.png")),
                 QIcon(QStringLiteral(":/close.png"))}
{
    setObjectName(QStringLiteral("ImageList"));
}

QIcon ImageList::picture(int index) const
{
    // An index out of range gives a null icon.
    return m_pictures.value(index);
}

qsizetype ImageList::count() const
{
    return m_pictures.size();
}
