/*
 * Two commands that return at once and have no effect.
 */
#include "infocommands.h"

void OpenProductPage()
{
}

void ShowIpConfiguration(QWidget *, int)
{
}
