/*
 * Gathers the reader's texts, colours and measurements into one design value, which the
 * constructor hands to the shared about box to show.
 */
#include "aboutunit.h"

#include "readersettings.h"

#include <QUrl>

namespace {

AboutBoxDesign readerDesign()
{
    const QString maker = QLatin1String(ReaderSettings::MakerName);
    // Only the host is shown, without scheme or path; an invalid address gives an empty string.
    const QString site = QUrl(QLatin1String(ReaderSettings::WebSiteAddress)).host();
    AboutBoxDesign design;
    design.caption = QStringLiteral("About Confabo Reader");
    design.iconPath = QStringLiteral(":/cfreader.png");
    design.iconPosition = QPoint(8, 18);
    design.nameLeft = 81;
    design.commentsSize = QSize(241, 49);
    design.background = QColor(153, 153, 153);
    design.panelColour = QColor(204, 204, 204);
    design.productName = QStringLiteral("Confabo Conversation Log Reader");
    design.version = QLatin1String(ReaderSettings::VersionText);
    design.copyright = QStringLiteral("Copyright \u00A9 2007 %1").arg(maker);
    // One arg() call fills both places, so a "%2" inside the site's text is not itself replaced.
    design.comments = QStringLiteral("News and updates at %1. Questions and support: %2.")
                          .arg(site, QLatin1String(ReaderSettings::SupportAddress));
    return design;
}

} // namespace

TReaderAboutBox::TReaderAboutBox(QWidget *parent) : AboutBox(readerDesign(), parent) {}
