#pragma once

#include "aboutbox.h"

// The chat program's About box.
class TAboutBox : public AboutBox
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);
};
