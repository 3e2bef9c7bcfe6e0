#include "aboutunit.h"

#include "readersettings.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace {

QLabel *addLabel(QWidget *parent, const char *name, int left, int top)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Confabo Reader"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(298, 213);
    QFont boxFont(QStringLiteral("MS Sans Serif"), 8);
    setFont(boxFont);
    QPalette boxPalette = palette();
    boxPalette.setColor(QPalette::Window, QColor(153, 153, 153));
    setPalette(boxPalette);
    setAutoFillBackground(true);

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(8, 8, 281, 161);
    // A lowered outer and a raised inner bevel: an etched edge.
    Panel->setFrameShape(QFrame::Box);
    Panel->setFrameShadow(QFrame::Sunken);
    QPalette panelPalette = Panel->palette();
    panelPalette.setColor(QPalette::Window, QColor(204, 204, 204));
    Panel->setPalette(panelPalette);
    Panel->setAutoFillBackground(true);

    ProgramIcon = new QLabel(Panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 18, 32, 32);
    ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/cfreader.png")));
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setAccessibleName(QStringLiteral("Program icon"));

    ProductName = addLabel(Panel, "ProductName", 81, 16);
    Version = addLabel(Panel, "Version", 81, 40);
    Copyright = addLabel(Panel, "Copyright", 8, 80);
    Comments = addLabel(Panel, "Comments", 8, 104);
    Comments->setFixedSize(241, 49);
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TAboutBox::FormActivate()
{
    const QString maker = QLatin1String(ReaderSettings::MakerName);
    const QString site = QUrl(QLatin1String(ReaderSettings::WebSiteAddress)).host();
    ProductName->setText(QStringLiteral("Confabo Conversation Log Reader"));
    Version->setText(QStringLiteral("Version 0.9.1. Build 3"));
    Copyright->setText(QStringLiteral("Copyright \u00A9 2007 %1").arg(maker));
    Comments->setText(QStringLiteral("News and updates at %1. Questions and support: %2.")
                          .arg(site, QLatin1String(ReaderSettings::SupportAddress)));
    for (QLabel *label : {ProductName, Version, Copyright})
        label->adjustSize();
}

void TAboutBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QDialog::changeEvent(event);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Also set the texts before the first paint, so that the box never shows empty labels.
    FormActivate();
    QDialog::showEvent(event);
}
