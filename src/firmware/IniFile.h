// The settings file: a small profile (INI) file with [section] lines and
// key=value lines, read and written the way the platform's profile
// functions do it.
//
//  - Section and key names are matched without regard to letter case; blanks
//    around names, and around a value, are not part of them. A value
//    enclosed in a pair of matching single or double quotes is read without
//    them.
//  - Only the first section of a name counts, and in it only the first line
//    of a key. Lines before the first section, lines without '=' and lines
//    starting with ';' hold no keys.
//  - Lines end with CR LF (a lone LF or CR is accepted when reading). Text is
//    8-bit, in the local 8-bit encoding.
//  - A write changes only its own key's line (or adds the line, or the
//    section at the end of the file); every other byte of the file stays as
//    it was. It goes through a temporary file in the same folder that
//    replaces the old one only when complete, so a failed write leaves the
//    old file as it was.
//  - The file is written only where it stands: a symbolic link (whatever it
//    points to), anything but a plain file, and a file whose mode lets
//    nobody write it are left alone, for root too. The new file keeps the
//    old one's mode and owner.
#pragma once

#include <QString>

namespace zudezir::firmware {

// A read gives back at most this many characters of a value.
inline constexpr int MaxSettingLength = 254;

// Files larger than this are not settings files: reads see nothing in them
// and writes leave them alone.
inline constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;

// The value of key in section of the settings file, or an empty string when
// the file, the section or the key is missing.
QString ReadSetting(const QString &section, const QString &key, const QString &file);

// Stores value under key in section, creating the file and the section when
// needed. Returns false, and leaves the file untouched, when the value
// holds a line break (it would end up as a line of its own), when a name is
// empty or cannot be written as a name, or when the file cannot be read or
// written as it stands.
bool WriteSetting(const QString &section, const QString &key, const QString &value,
                  const QString &file);

} // namespace zudezir::firmware
