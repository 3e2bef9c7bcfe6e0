/*
 * Lays out a dialog at fixed pixel positions from a design that it copies into m_design. The
 * constructor creates the controls and sets colours, icon and places, but leaves the four text
 * labels empty. FormActivate() fills them from m_design, and runs both when the box is shown and
 * when it becomes the active window. The controls belong to their Qt parents and are freed with
 * the box.
 */
#include "aboutbox.h"

#include "look.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// The label belongs to the panel and gets only a position here. Its size follows later, from
// setFittedText() or, for Comments, from a fixed size.
QLabel *addLabel(QWidget *panel, const char *name, int left, int top)
{
    auto *label = new QLabel(panel);
    label->setObjectName(QLatin1String(name));
    // The maker's details come from the build's settings: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    return label;
}

// No layout manages these labels, so each must be resized after its text changes, or a longer text
// would be cut off at the old size.
void setFittedText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace

AboutBox::AboutBox(const AboutBoxDesign &design, QWidget *parent) : QDialog(parent), m_design(design)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(m_design.caption);
    // CustomizeWindowHint turns off the default title bar hints, so the title and the close button
    // have to be asked for by name.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(298, 213);
    setFont(Look::font(8));
    // An invalid colour leaves the palette as it is, and the box keeps the system's background.
    if (m_design.background.isValid()) {
        QPalette boxPalette = palette();
        boxPalette.setColor(QPalette::Window, m_design.background);
        setPalette(boxPalette);
        setAutoFillBackground(true);
    }

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(8, 8, 281, 161);
    // A lowered outer bevel around a raised inner one: an etched edge.
    Panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel->setLineWidth(1);
    QPalette panelPalette = Panel->palette();
    panelPalette.setColor(QPalette::Window, m_design.panelColour);
    Panel->setPalette(panelPalette);
    // A child widget does not paint its Window colour by itself; without this the panel colour
    // would not show.
    Panel->setAutoFillBackground(true);

    ProgramIcon = new QLabel(Panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setAccessibleName(QStringLiteral("Program icon"));
    ProgramIcon->setGeometry(QRect(m_design.iconPosition, QSize(32, 32)));
    ProgramIcon->setAlignment(Qt::AlignCenter);
    // QIcon may return a pixmap smaller than the size asked for; scaling makes it fill the 32 x 32
    // label.
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(QIcon(m_design.iconPath).pixmap(32, 32));

    ProductName = addLabel(Panel, "ProductName", m_design.nameLeft, 16);
    Version = addLabel(Panel, "Version", m_design.nameLeft, 40);
    Copyright = addLabel(Panel, "Copyright", 8, 80);
    Comments = addLabel(Panel, "Comments", 8, 104);
    // Unlike the other three, this label keeps its size and wraps long text inside it, so
    // FormActivate() does not fit it to its text.
    Comments->setFixedSize(m_design.commentsSize);
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Comments->setTextInteractionFlags(Qt::TextSelectableByMouse);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // Centred by hand: 111 + 75 leaves 112 of the 298 pixels at the right. A new box width needs a
    // new left edge here.
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// May run several times while the box is open; each call replaces the texts with the same ones
// from m_design.
void AboutBox::FormActivate()
{
    setFittedText(ProductName, m_design.productName);
    setFittedText(Version, m_design.version);
    setFittedText(Copyright, m_design.copyright);
    Comments->setText(m_design.comments);
}

void AboutBox::changeEvent(QEvent *event)
{
    // This event comes when the box loses activation as well as when it gains it, so the second
    // condition picks out the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QDialog::changeEvent(event);
}

// Subtracting the box's own centre turns the screen's centre into a top left corner. With a free
// area of 1000 x 800 at the origin, (499, 399) less (148, 106) gives (351, 293).
void AboutBox::showEvent(QShowEvent *event)
{
    // Centred on the screen rather than over the main window. Activation may never come where no
    // window manager gives it (the offscreen platform), so the texts are set here as well.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormActivate();
    QDialog::showEvent(event);
}
