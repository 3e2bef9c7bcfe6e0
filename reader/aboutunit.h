#pragma once

#include "aboutbox.h"

// The reader's about box.
class TAboutBox : public AboutBox
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);
};
