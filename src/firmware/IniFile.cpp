#include "firmware/IniFile.h"
#include "firmware/FileDescriptor.h"

#include "firmware/RegularFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zudezir::firmware {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

// One line of the file: [begin, contentEnd) is its text, [contentEnd, end)
// its line end (empty on a last line without one).
struct Line
{
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
};

// Walks through the lines of the file's text.
class LineScanner
{
public:
    explicit LineScanner(const QByteArray &text) : m_text(text) {}

    bool next(Line *line)
    {
        if (m_pos >= m_text.size()) return false;
        line->begin = m_pos;
        qsizetype i = m_pos;
        while (i < m_text.size() && m_text[i] != '\n' && m_text[i] != '\r')
            ++i;
        line->contentEnd = i;
        if (i < m_text.size()) {
            if (m_text[i] == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n')
                i += 2;
            else
                i += 1;
        }
        line->end = i;
        m_pos = i;
        return true;
    }

private:
    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

enum class LineKind { Blank, Section, Key, Other };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QByteArrayView name;     // section or key name, trimmed
    QByteArrayView value;    // key value, trimmed
    qsizetype equalsAt = -1; // offset of '=' within the line
};

ParsedLine parseLine(QByteArrayView content)
{
    ParsedLine parsed;
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty()) {
        parsed.kind = LineKind::Blank;
        return parsed;
    }
    if (text.front() == '[') {
        parsed.kind = LineKind::Section;
        QByteArrayView inner = text.sliced(1);
        const qsizetype close = inner.indexOf(']');
        if (close >= 0) inner = inner.first(close);
        parsed.name = trimmed(inner);
        return parsed;
    }
    if (text.front() == ';') return parsed;
    const qsizetype equals = content.indexOf('=');
    if (equals < 0) return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = trimmed(content.first(equals));
    parsed.value = trimmed(content.sliced(equals + 1));
    parsed.equalsAt = equals;
    return parsed;
}

// Where a section and a key are in the file's text.
struct Location
{
    bool sectionFound = false;
    // End of the section's last line that is not blank (its header line if
    // it has no other), and whether that line has a line end.
    qsizetype sectionContentEnd = 0;
    bool sectionContentTerminated = true;

    bool keyFound = false;
    Line keyLine;
    ParsedLine key;
};

Location locate(const QByteArray &text, QByteArrayView section, QByteArrayView key)
{
    Location where;
    LineScanner scanner(text);
    Line line;
    bool inSection = false;
    while (scanner.next(&line)) {
        const ParsedLine parsed =
            parseLine(QByteArrayView(text).sliced(line.begin, line.contentEnd - line.begin));
        if (parsed.kind == LineKind::Section) {
            if (inSection) break; // only the first section of that name counts
            if (sameName(parsed.name, section)) {
                inSection = true;
                where.sectionFound = true;
                where.sectionContentEnd = line.end;
                where.sectionContentTerminated = line.end > line.contentEnd;
            }
            continue;
        }
        if (!inSection || parsed.kind == LineKind::Blank) continue;
        where.sectionContentEnd = line.end;
        where.sectionContentTerminated = line.end > line.contentEnd;
        if (parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            where.keyFound = true;
            where.keyLine = line;
            where.key = parsed;
            break;
        }
    }
    return where;
}

enum class LoadResult { Loaded, Missing, Failed };

LoadResult loadFile(const QString &path, QByteArray *text)
{
    text->clear();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return LoadResult::Missing;
    RegularFile file;
    if (file.open(path) != RegularFile::OpenResult::Opened) return LoadResult::Failed;
    const qint64 size = file.size();
    if (size < 0 || size > MaxSettingsFileSize) return LoadResult::Failed;
    // Read one byte more than expected, to notice a file that grows under us.
    text->resize(static_cast<qsizetype>(size) + 1);
    const qint64 n = file.read(text->data(), size + 1);
    if (n < 0 || n > MaxSettingsFileSize) return LoadResult::Failed;
    text->resize(static_cast<qsizetype>(n));
    return LoadResult::Loaded;
}

QByteArray nameBytes(const QString &name)
{
    return trimmed(name.toLocal8Bit()).toByteArray();
}

// Cuts a value to what a read gives back, without splitting a character
// that the local 8-bit encoding writes as several bytes.
QByteArrayView cutToLength(QByteArrayView value)
{
    if (value.size() <= MaxSettingLength) return value;
    qsizetype cut = MaxSettingLength;
#ifndef Q_OS_WIN
    // The local 8-bit encoding is UTF-8 here: do not end inside a sequence.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
#endif
    return value.first(cut);
}

#ifdef Q_OS_UNIX

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the settings file may be replaced as it stands: a plain file (not
// a link to one, whatever it points to) that its mode lets be written. Root
// passes every permission check, so a file with no write permission for
// anybody is taken as meant to stay as it is, for root too.
bool writableAsItStands(int dirFd, const QByteArray &name, const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::faccessat(dirFd, name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Replaces the file by a complete new one, never through a link and never
// with another mode or owner. A file that is missing is created (mode from
// the umask); one that appears meanwhile is left alone.
bool replaceFile(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    const QByteArray dirPath = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    const FileDescriptor dir(::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || name.isEmpty()) return false;

    struct stat old = {};
    bool exists = true;
    if (::fstatat(dir.get(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        exists = false;
    }
    if (exists && !writableAsItStands(dir.get(), name, old)) return false;

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(dir.get(), temp.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const FileDescriptor out(fd);
    auto discard = [&] {
        ::unlinkat(dir.get(), temp.constData(), 0);
        return false;
    };
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t n =
            ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard();
        done += n;
    }
    if (exists) {
        // The new file takes the old one's owner and mode. One that cannot
        // keep its owner (written by another user of a shared folder) is not
        // put in its place.
        struct stat made = {};
        if (::fstat(fd, &made) != 0) return discard();
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return discard();
        if (::fchmod(fd, old.st_mode & 07777) != 0) return discard();
    }
    if (::fsync(fd) != 0) return discard();

    if (exists) {
        // Still the file that was checked, not something put there since.
        struct stat now = {};
        if (::fstatat(dir.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(now, old) || !S_ISREG(now.st_mode))
            return discard();
        if (::renameat(dir.get(), temp.constData(), dir.get(), name.constData()) != 0)
            return discard();
        return true;
    }
    // Nothing stood there: whatever turns up meanwhile is not replaced. A
    // hard link is the portable way to put a file in place only if the name
    // is free.
    if (::linkat(dir.get(), temp.constData(), dir.get(), name.constData(), 0) != 0)
        return discard();
    ::unlinkat(dir.get(), temp.constData(), 0);
    return true;
}

#else

bool replaceFile(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && (!info.isFile() || !info.isWritable()))) return false;
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(content) != content.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

#endif

} // namespace

QString ReadSetting(const QString &section, const QString &key, const QString &file)
{
    const QByteArray sectionName = nameBytes(section);
    const QByteArray keyName = nameBytes(key);
    if (sectionName.isEmpty() || keyName.isEmpty()) return {};
    QByteArray text;
    if (loadFile(file, &text) != LoadResult::Loaded) return {};
    const Location where = locate(text, sectionName, keyName);
    if (!where.keyFound) return {};

    QByteArrayView value = where.key.value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    value = cutToLength(value);
    return QString::fromLocal8Bit(value.data(), value.size());
}

namespace {

// The file's text with the key set to the value: only the key's line
// changes, or the line is added, or the section at the end of the file.
QByteArray withSetting(const QByteArray &text, const QByteArray &sectionName,
                       const QByteArray &keyName, const QByteArray &valueBytes)
{
    const Location where = locate(text, sectionName, keyName);
    QByteArray updated;
    if (where.keyFound) {
        // Keep the line up to its '=' (the key's spelling and spacing) and
        // its line end; only the value changes.
        const Line &line = where.keyLine;
        updated.reserve(text.size() + valueBytes.size());
        updated += QByteArrayView(text).first(line.begin + where.key.equalsAt + 1);
        updated += valueBytes;
        if (line.end > line.contentEnd)
            updated += QByteArrayView(text).sliced(line.contentEnd);
        else
            updated += "\r\n";
    } else if (where.sectionFound) {
        const qsizetype at = where.sectionContentEnd;
        updated += QByteArrayView(text).first(at);
        if (!where.sectionContentTerminated) updated += "\r\n";
        updated += keyName + '=' + valueBytes + "\r\n";
        updated += QByteArrayView(text).sliced(at);
    } else {
        updated = text;
        if (!updated.isEmpty() && !updated.endsWith('\n') && !updated.endsWith('\r'))
            updated += "\r\n";
        updated += '[' + sectionName + "]\r\n" + keyName + '=' + valueBytes + "\r\n";
    }
    return updated;
}

} // namespace

bool WriteSetting(const QString &section, const QString &key, const QString &value,
                  const QString &file)
{
    const QByteArray sectionName = nameBytes(section);
    const QByteArray keyName = nameBytes(key);
    const QByteArray valueBytes = value.toLocal8Bit();
    const auto hasLineBreak = [](const QByteArray &bytes) {
        return bytes.contains('\r') || bytes.contains('\n');
    };
    // Names that would read back as something else are refused with the
    // value: a section name with ']', a key name with '=' or that looks
    // like a section or comment line.
    if (sectionName.isEmpty() || keyName.isEmpty() || hasLineBreak(sectionName) ||
        hasLineBreak(keyName) || hasLineBreak(valueBytes) || sectionName.contains(']') ||
        keyName.contains('=') || keyName.startsWith('[') || keyName.startsWith(';'))
        return false;

    QByteArray text;
    if (loadFile(file, &text) == LoadResult::Failed) return false;
    const QByteArray updated = withSetting(text, sectionName, keyName, valueBytes);
    if (updated == text && QFileInfo::exists(file)) return true;
    return replaceFile(file, updated);
}

} // namespace zudezir::firmware
