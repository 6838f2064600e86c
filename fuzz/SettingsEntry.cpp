// The settings file under random contents. The input's first line names a
// section, a key and a value ("section|key|value"); the rest of the input is
// the file. The write of that key must change nothing but its own line (or
// add it), must read back, and must leave what every other key reads as
// it was.
#include "FuzzEntries.h"
#include "FuzzSupport.h"

#include "firmware/IniFile.h"

#include <QList>
#include <utility>

namespace zudezir::fuzz {

using namespace zudezir::firmware;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArray b)
{
    qsizetype begin = 0;
    qsizetype end = b.size();
    while (begin < end && isBlank(b[begin]))
        ++begin;
    while (end > begin && isBlank(b[end - 1]))
        --end;
    return b.mid(begin, end - begin);
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && qstrnicmp(a.constData(), a.size(), b.constData(), b.size()) == 0;
}

// Lines with their line ends: CR LF, a lone CR or a lone LF.
QList<QByteArray> splitLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype i = pos;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        if (i < text.size())
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        lines.append(text.mid(pos, i - pos));
        pos = i;
    }
    return lines;
}

QByteArray content(const QByteArray &line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return line.left(end);
}

// Section and key names as a reader would see them, for the reads that
// must not change. Rough on purpose: names that do not read back are
// simply read as missing before and after.
QList<std::pair<QByteArray, QByteArray>> namesIn(const QByteArray &text)
{
    QList<std::pair<QByteArray, QByteArray>> pairs;
    QList<QByteArray> sections;
    QList<QByteArray> keys;
    for (const QByteArray &line : splitLines(text)) {
        const QByteArray c = trimmedBlanks(content(line));
        if (c.startsWith('[')) {
            const qsizetype close = c.indexOf(']');
            sections.append(trimmedBlanks(close < 0 ? c.mid(1) : c.mid(1, close - 1)));
        } else if (!c.startsWith(';') && c.contains('=')) {
            keys.append(trimmedBlanks(c.left(c.indexOf('='))));
        }
    }
    for (const QByteArray &s : sections.mid(0, 6))
        for (const QByteArray &k : keys.mid(0, 6))
            pairs.append({s, k});
    return pairs;
}

QString read(const QByteArray &section, const QByteArray &key, const QString &file)
{
    return ReadSetting(QString::fromLocal8Bit(section), QString::fromLocal8Bit(key), file);
}

// What a read gives back for a value written as it stands.
QString readBack(const QString &value)
{
    QByteArray v = trimmedBlanks(value.toLocal8Bit());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    if (v.size() > MaxSettingLength) {
        qsizetype cut = MaxSettingLength;
        while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80)
            --cut;
        v.truncate(cut);
    }
    return QString::fromLocal8Bit(v);
}

QString quote(const QByteArray &b)
{
    return QString::fromLatin1(b.toPercentEncoding(" =[];\"'"));
}

} // namespace

QString checkSettings(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray control = newline < 0 ? input : input.left(newline);
    const bool fileExists = newline >= 0;
    const QByteArray before = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const QList<QByteArray> parts = control.split('|');
    const QString section = QString::fromLocal8Bit(parts.value(0, "FileData"));
    const QString key = QString::fromLocal8Bit(parts.value(1, "File"));
    const QString value = QString::fromLocal8Bit(parts.value(2, "x"));

    const QString path = scratchPath(QStringLiteral("settings.ini"));
    QFile::remove(path);
    if (fileExists && !writeWholeFile(path, before)) return {};
    const int freeFd = lowestFreeDescriptor();

    const QList<std::pair<QByteArray, QByteArray>> others = namesIn(before);
    QStringList readsBefore;
    for (const auto &[s, k] : others)
        readsBefore << read(s, k, path);
    for (const QString &v : readsBefore + QStringList{ReadSetting(section, key, path),
                                                      ReadSetting("FileData", "File", path),
                                                      ReadSetting("FileData", "FileDir", path)}) {
        // Characters, not bytes: a byte that is no UTF-8 reads as one
        // replacement character, which takes three bytes to write again.
        if (v.size() > MaxSettingLength)
            return QStringLiteral("a read gave %1 characters").arg(v.size());
    }

    const QByteArray sectionName = trimmedBlanks(section.toLocal8Bit());
    const QByteArray keyName = trimmedBlanks(key.toLocal8Bit());
    const QByteArray valueBytes = value.toLocal8Bit();
    const auto breaks = [](const QByteArray &b) { return b.contains('\r') || b.contains('\n'); };
    const bool acceptable = !sectionName.isEmpty() && !keyName.isEmpty() && !breaks(sectionName) &&
                            !breaks(keyName) && !breaks(valueBytes) && !sectionName.contains(']') &&
                            !keyName.contains('=') && !keyName.startsWith('[') &&
                            !keyName.startsWith(';');

    const bool written = WriteSetting(section, key, value, path);
    const QByteArray after = readWholeFile(path);
    if (lowestFreeDescriptor() != freeFd) return QStringLiteral("the settings file was left open");
    if (written != acceptable)
        return QStringLiteral("WriteSetting(%1, %2, %3) gave %4")
            .arg(quote(sectionName), quote(keyName), quote(valueBytes))
            .arg(written);
    if (!written) {
        if (after != before || QFile::exists(path) != fileExists)
            return QStringLiteral("a refused write changed the file");
        return {};
    }

    if (const QString got = ReadSetting(section, key, path); got != readBack(value))
        return QStringLiteral("wrote %1, read back %2")
            .arg(quote(valueBytes), quote(got.toLocal8Bit()));

    // Every line but the key's own is kept byte for byte; the only other
    // change allowed is a line end added to an unterminated last line.
    const QList<QByteArray> oldLines = splitLines(before);
    const QList<QByteArray> newLines = splitLines(after);
    qsizetype prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() &&
           oldLines[prefix] == newLines[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix &&
           oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;
    const QList<QByteArray> removed = oldLines.mid(prefix, oldLines.size() - prefix - suffix);
    const QList<QByteArray> added = newLines.mid(prefix, newLines.size() - prefix - suffix);
    // (Nothing at all changes when the key already holds the value.)
    if (removed.size() > 1 || added.size() > 3 || (added.isEmpty() && !removed.isEmpty()))
        return QStringLiteral("the write replaced %1 lines by %2")
            .arg(removed.size())
            .arg(added.size());
    if (!removed.isEmpty()) {
        const QByteArray &gone = removed.front();
        const QByteArray kept = content(gone);
        const qsizetype equals = kept.indexOf('=');
        bool accounted = false;
        for (const QByteArray &line : added) {
            if (content(line) == kept && line.endsWith('\n')) accounted = true; // line end added
            if (equals >= 0 && line.startsWith(kept.left(equals + 1)) &&
                sameName(trimmedBlanks(kept.left(equals)), keyName))
                accounted = true; // the key's own line, value changed
        }
        if (!accounted) return QStringLiteral("the write lost the line %1").arg(quote(gone));
    }

    for (qsizetype i = 0; i < others.size(); ++i) {
        const auto &[s, k] = others[i];
        if (sameName(s, sectionName) && sameName(k, keyName)) continue;
        if (read(s, k, path) != readsBefore[i])
            return QStringLiteral("[%1] %2 read %3 before the write and %4 after it")
                .arg(quote(s), quote(k), quote(readsBefore[i].toLocal8Bit()),
                     quote(read(s, k, path).toLocal8Bit()));
    }
    return {};
}

} // namespace zudezir::fuzz
