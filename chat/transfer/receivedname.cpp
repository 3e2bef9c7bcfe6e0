#include "receivedname.h"

#include <QRegularExpression>
#include <QStringList>

namespace ReceivedName {

namespace {

bool invisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // bidirectional marks and overrides, zero-width characters
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// A character that shows as nothing but room: spaces of every width, and the letters and signs that
// fonts draw empty (Hangul fillers, the blank Braille pattern). A run of them can push a real
// extension out of sight ("invoice.pdf" + 150 of them + ".exe").
bool blank(char32_t c)
{
    switch (c) {
    case 0x115F: // Hangul choseong filler
    case 0x1160: // Hangul jungseong filler
    case 0x2800: // Braille pattern blank
    case 0x3164: // Hangul filler
    case 0xFFA0: // halfwidth Hangul filler
        return true;
    default:
        return QChar::isSpace(c);
    }
}

bool refusedByWindows(char32_t c)
{
    return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool trimmable(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

bool reservedDevice(const QString &name)
{
    static const QRegularExpression device(
        QStringLiteral("^(con|prn|aux|nul|conin\\$|conout\\$|(com|lpt)[0-9\u00b9\u00b2\u00b3])$"),
        QRegularExpression::CaseInsensitiveOption);
    // Windows ignores what follows the first dot, and spaces before it.
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (!stem.isEmpty() && stem.back().isSpace())
        stem.chop(1);
    return device.match(stem).hasMatch();
}

// The longest start of `text` that is at most `bytes` bytes of UTF-8, never splitting a character.
QString utf8Prefix(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        at += pair ? 2 : 1;
    }
    return text.left(at);
}

QString shorten(const QString &name)
{
    if (name.toUtf8().size() <= MaxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.toUtf8().size() > MaxExtensionBytes)
        extension.clear();
    const QString stem = extension.isEmpty() ? name : name.left(dot);
    return utf8Prefix(stem, MaxBytes - extension.toUtf8().size()) + extension;
}

} // namespace

QString clean(const QString &offered)
{
    // The last part of a path, whichever system wrote it.
    static const QRegularExpression separators(QStringLiteral("[/\\\\:]"));
    const QString last = offered.split(separators).constLast();

    QString name;
    name.reserve(last.size());
    bool afterBlank = false;
    for (const char32_t c : last.toUcs4()) {
        if (invisible(c))
            continue;
        // A run of blanks becomes one space.
        if (blank(c)) {
            if (!afterBlank)
                name += QLatin1Char(' ');
            afterBlank = true;
            continue;
        }
        afterBlank = false;
        if (refusedByWindows(c))
            name += QLatin1Char('_');
        else
            name += QString::fromUcs4(&c, 1);
    }
    const auto trim = [&name] {
        while (!name.isEmpty() && trimmable(name.front()))
            name.remove(0, 1);
        while (!name.isEmpty() && trimmable(name.back()))
            name.chop(1);
    };
    trim();
    if (reservedDevice(name))
        name.prepend(QLatin1Char('_'));
    name = shorten(name); // a cut may leave a dot or a space at the end
    trim();
    return name.isEmpty() ? DefaultName : name;
}

} // namespace ReceivedName
