#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

// The tool buttons' pictures, in button order: open, print, close. Each picture also gives its
// button's disabled look.
class ImageList : public QObject
{
    Q_OBJECT

public:
    explicit ImageList(QObject *parent = nullptr);

    QIcon picture(int index) const;
    qsizetype count() const;

private:
    QList<QIcon> m_pictures;
};
