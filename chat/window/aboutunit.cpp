/*
 * Supplies the chat program's wording, icon and measurements to the general AboutBox: a file-local
 * function fills in one design value, and the constructor passes it to the base class.
 */
#include "aboutunit.h"

#include "look.h"
#include "productsettings.h"

#include <QCoreApplication>

namespace {

AboutBoxDesign chatDesign()
{
    AboutBoxDesign design;
    design.caption = QStringLiteral("About Confabo 121");
    design.iconPath = QStringLiteral(":/confabo.png");
    design.iconPosition = QPoint(13, 19);
    design.nameLeft = 88;
    design.commentsSize = QSize(249, 49);
    design.panelColour = Look::Cream;
    design.productName = QString::fromLatin1(ProductSettings::ProductName);
    design.version = QString::fromLatin1(ProductSettings::VersionText);
    // A free function has no tr(), so the translation context is named by hand; catalogue entries
    // are looked up under exactly this name.
    design.copyright = QCoreApplication::translate("TAboutBox", "Copyright \u00A9 %1")
                           .arg(QString::fromUtf8(ProductSettings::MakerName));
    // Both values go in through one arg() call, so a percent sign and digit inside the site, such
    // as "%20", is not taken for a place marker.
    design.comments = QCoreApplication::translate("TAboutBox", "On the web: %1\nQuestions: %2")
                          .arg(QString::fromUtf8(ProductSettings::MakerSite),
                               QString::fromUtf8(ProductSettings::SupportEmail));
    return design;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent) : AboutBox(chatDesign(), parent) {}
