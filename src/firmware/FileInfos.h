// The information page "FileInfos.html": what a firmware file's header says,
// written into the program directory for the file selection screen to show.
#pragma once

#include <QByteArray>
#include <QString>

namespace zudezir::firmware {

// The page's file name; it lies in the program directory.
inline constexpr char FileInfosPageName[] = "FileInfos.html";

// The exact bytes of the page for the firmware file at path: for a .fir
// file the five header fields, for any other file "Not available!".
// Lines end with CR LF; the page ends with "</BODY>" and no line end.
// Header values go in as stored (8-bit, not HTML-escaped), so markup in them
// acts as markup; a value too deep or too long to be laid out safely goes in
// escaped instead (see pageValue).
//
// A .fir file whose header ends early shows the fields it has and empty
// values for the rest; a .fir file that cannot be opened or read at all
// gets the "Not available!" page, as there is nothing to show.
QByteArray buildFileInfosPage(const QString &firmwarePath);

// Full path of the page in programDir. The program directory may come with
// or without its trailing separator.
QString fileInfosPagePath(const QString &programDir);

// Replaces the page in programDir with the one for firmwarePath: deletes the
// old page (a missing one is fine), then creates the file and writes the
// whole page in one write. Returns an empty string on success, otherwise a
// text saying what went wrong (e.g. a read-only program directory).
QString writeFileInfosPage(const QString &programDir, const QString &firmwarePath);

} // namespace zudezir::firmware
