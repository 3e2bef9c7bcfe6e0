#pragma once

#include "aboutbox.h"

// The reader's about box.
class TReaderAboutBox : public AboutBox
{
    Q_OBJECT

public:
    explicit TReaderAboutBox(QWidget *parent = nullptr);
};
