#pragma once

#include <QString>

// The name under which a received file is proposed, from the name its sender offered: only ever a
// suggestion, made harmless on every system the program runs on.
//
// - Only the last part of a path is kept ("../x" and "/etc/passwd" name x and passwd; "\" and ":"
//   separate parts as well, as on Windows).
// - Control characters, invisible formatting characters (bidirectional overrides such as U+202E,
//   which make "a\u202Egnp.exe" read as "aexe.png", zero-width characters) and line separators go.
// - A run of blanks (spaces of any width, and characters that fonts draw empty: U+3164 and the other
//   Hangul fillers, U+2800) becomes one space, so that padding cannot push a real extension out of
//   sight ("invoice.pdf" + 150 blanks + ".exe" is proposed as "invoice.pdf .exe").
// - Characters that Windows refuses in names (< > " | ? *) become "_".
// - Dots and spaces at the start (a hidden file, ".", "..") and at the end (dropped by Windows) go.
// - A name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1..9, LPT1..9, also with an
//   extension, in any case) gets a "_" in front, on every system, so that a file saved here and
//   copied there is still a file.
// - A name longer than MaxBytes bytes of UTF-8 is cut in the middle of its stem, keeping its
//   extension (up to MaxExtensionBytes of it).
// - Nothing left: DefaultName.
namespace ReceivedName {

// 255 bytes is the longest name most file systems take; 200 leave room for the hidden temporary
// file's prefix and suffix beside it, and for " (2)" when the name is taken.
inline constexpr qsizetype MaxBytes = 200;
inline constexpr qsizetype MaxExtensionBytes = 32;
inline const QString DefaultName = QStringLiteral("received file");

QString clean(const QString &offered);

} // namespace ReceivedName
