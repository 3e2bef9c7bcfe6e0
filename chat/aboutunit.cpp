/*
 * Builds a small fixed-size dialog at pixel positions, without layouts, and fills its labels from
 * ProductSettings. The constructor makes the widgets and leaves the product texts empty;
 * FormActivate sets them, called both when the window is shown and when it is activated. The
 * labels must therefore exist before either event arrives, and filling them repeatedly has to stay
 * harmless.
 */
#include "aboutunit.h"

#include "productsettings.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

QLabel *addLabel(QWidget *panel, const char *name, int left, int top)
{
    auto *label = new QLabel(panel);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    return label;
}

// No layout manages these labels, so a new text does not resize them by itself; without adjustSize
// a longer text would be cut off.
void setFittedText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Confabo 121"));
    // CustomizeWindowHint turns off the default title bar hints, so only the title and the close
    // button named here remain.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont boxFont(QStringLiteral("MS Sans Serif"));
    boxFont.setPixelSize(11);
    setFont(boxFont);
    setFixedSize(298, 213);

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(8, 8, 281, 161);
    // A lowered outer bevel around a raised inner one: an etched edge.
    Panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel->setLineWidth(1);
    // A child widget does not paint its Window colour by itself; without this the palette set
    // below would not show.
    Panel->setAutoFillBackground(true);
    QPalette panelPalette = Panel->palette();
    panelPalette.setColor(QPalette::Window, QColor(255, 251, 240));
    Panel->setPalette(panelPalette);

    ProgramIcon = new QLabel(Panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setAccessibleName(QStringLiteral("Program icon"));
    ProgramIcon->setGeometry(13, 19, 32, 32);
    ProgramIcon->setAlignment(Qt::AlignCenter);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(QIcon(QStringLiteral(":/confabo.png")).pixmap(32, 32));

    ProductName = addLabel(Panel, "ProductName", 88, 16);
    Version = addLabel(Panel, "Version", 88, 40);
    Copyright = addLabel(Panel, "Copyright", 8, 80);
    Comments = addLabel(Panel, "Comments", 8, 104);
    // Fixed rather than fitted, because the text wraps: from (8, 104) it ends at 257 by 153,
    // inside the 281 by 161 panel.
    Comments->resize(249, 49);
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Comments->setTextInteractionFlags(Qt::TextSelectableByMouse);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::FormActivate()
{
    setFittedText(ProductName, QString::fromLatin1(ProductSettings::ProductName));
    setFittedText(Version, QString::fromLatin1(ProductSettings::VersionText));
    setFittedText(Copyright, tr("Copyright \u00A9 %1").arg(QString::fromUtf8(ProductSettings::MakerName)));
    Comments->setText(tr("On the web: %1\nQuestions: %2")
                          .arg(QString::fromUtf8(ProductSettings::MakerSite),
                               QString::fromUtf8(ProductSettings::SupportEmail)));
}

bool TAboutBox::event(QEvent *event)
{
    // The texts are set before the event goes on to QDialog, which still has to see it.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(event);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Centred on the screen rather than over the chat window; activation may never come where
    // no window manager gives it (the offscreen platform), so the texts are set here as well.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Before the base class, so the box has its texts when it first appears.
    FormActivate();
    QDialog::showEvent(event);
}
