#include "helpunit.h"

#include "look.h"
#include "productsettings.h"
#include "rtfreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// A help page is a few kilobytes; anything far larger is not ours to hold.
constexpr qint64 MaxHelpDataFileSize = 4 * 1024 * 1024;

// Where the window opens when the screen has room for it there.
const QRect PreferredGeometry(415, 255, 500, 400);

} // namespace

Thelpform::Thelpform(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_programFolder(QCoreApplication::applicationDirPath())
    , m_errorBox([](QWidget *owner, const QString &text) {
        QMessageBox::critical(owner, QString::fromLatin1(ProductSettings::ProductName), text);
    })
{
    setObjectName(QStringLiteral("helpform"));
    setWindowTitle(QStringLiteral("Confabo 121 Help"));
    setWindowIcon(QIcon(QStringLiteral(":/confabo.png")));
    const QFont windowFont = Look::pixelFont(11);
    setFont(windowFont);

    Helpage = new QTextEdit(this);
    Helpage->setObjectName(QStringLiteral("Helpage"));
    Helpage->setAccessibleName(QStringLiteral("Help"));
    Helpage->setReadOnly(true);
    Helpage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Out of the Tab order, but a click still lets the reader select and copy.
    Helpage->setFocusPolicy(Qt::ClickFocus);
    Helpage->setFrameStyle(QFrame::Box | QFrame::Plain);
    Helpage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pagePalette = Helpage->palette();
    pagePalette.setColor(QPalette::Base, Look::Cream);
    Helpage->setPalette(pagePalette);
    // The page shows the built-in text and plain-text files in the window's own font.
    Helpage->setFont(windowFont);
    Helpage->document()->setDefaultFont(windowFont);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Helpage);

    // Escape closes (hides) the window, wherever in it the focus is.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(PreferredGeometry.size());
    placeOnScreen();
    showBuiltInText();
}

void Thelpform::setProgramFolder(const QString &folder)
{
    m_programFolder = folder;
}

void Thelpform::setErrorBox(ErrorBox errorBox)
{
    m_errorBox = std::move(errorBox);
}

QString Thelpform::helpDataFileName()
{
    return QStringLiteral("127982071.dat");
}

QString Thelpform::missingFileNote()
{
    return QStringLiteral("NOTE: Help data file missing - please run Confabo 121 Setup.");
}

void Thelpform::FormShow()
{
    const QString path = QDir(m_programFolder).filePath(helpDataFileName());
    if (!QFileInfo::exists(path)) {
        appendMissingFileNote();
        return;
    }
    QFile file(path);
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorBox(this, tr("Cannot open the help data file %1: %2").arg(shownPath, file.errorString()));
        return;
    }
    if (file.size() > MaxHelpDataFileSize) {
        m_errorBox(this, tr("Cannot read the help data file %1: it is too large.").arg(shownPath));
        return;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_errorBox(this, tr("Cannot read the help data file %1: %2").arg(shownPath, file.errorString()));
        return;
    }
    RtfReader::load(Helpage->document(), data);
    Helpage->moveCursor(QTextCursor::Start);
}

void Thelpform::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring from the task bar sends spontaneous show events; only show() changes the window
    // from hidden to shown.
    if (!event->spontaneous())
        FormShow();
}

void Thelpform::showBuiltInText()
{
    QFile resource(QStringLiteral(":/helptext.txt"));
    QString text;
    if (resource.open(QIODevice::ReadOnly | QIODevice::Text))
        text = QString::fromUtf8(resource.readAll());
    // The file's last line break ends its last line; what stays is the page's empty last line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    Helpage->clear();
    QTextCursor cursor(Helpage->document());
    cursor.insertText(text, QTextCharFormat());
    // The reader starts at the title.
    Helpage->moveCursor(QTextCursor::Start);
}

// The note is added once: the page keeps its content between showings, and a page that already
// ends with the note is left as it is.
void Thelpform::appendMissingFileNote()
{
    QTextDocument *document = Helpage->document();
    if (document->lastBlock().text() == missingFileNote())
        return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(missingFileNote(), QTextCharFormat());
}

void Thelpform::placeOnScreen()
{
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(PreferredGeometry)) {
            move(PreferredGeometry.topLeft());
            return;
        }
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
