#pragma once

class QWidget;

// Help menu commands that hand work to the desktop: the product page and the display of the
// computer's IP configuration.
void OpenProductPage();

// On Windows starts the system's tool (chosen by the major version); elsewhere shows the
// computer's addresses in a window of our own.
void ShowIpConfiguration(QWidget *parent, int windowsMajorVersion);
