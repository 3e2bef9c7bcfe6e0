#pragma once

class QString;
class QWidget;

// Help menu commands that hand work to the desktop: the product page and the display of the
// computer's IP configuration.
void OpenProductPage();

// On Windows (windowsMajorVersion above 0) starts the system's tool: "winipcfg.exe" before
// Windows 2000 (major version 5), "cmd.exe /k ipconfig.exe" from then on. Elsewhere (0) shows the
// computer's addresses in a small window of our own, owned by parent, where the host can select
// and copy the one to pass on; showing it again brings the open one to the front. A router's outside
// address, when one named it, comes first there.
void ShowIpConfiguration(QWidget *parent, int windowsMajorVersion, const QString &outsideAddress);
