/*
 * Maps each Stream to its descriptor per platform, and tells whether that descriptor is a terminal
 * and how many columns it has. The width comes from TIOCGWINSZ where that ioctl exists, then from
 * COLUMNS, then 80.
 */
#include "Terminal.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zudezir::cli {

namespace {

int descriptor(Stream stream)
{
#ifdef Q_OS_WIN
    return _fileno(stream == Stream::Output ? stdout : stderr);
#else
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
#endif
}

} // namespace

bool isTerminal(Stream stream)
{
    const int fd = descriptor(stream);
#ifdef Q_OS_WIN
    return _isatty(fd);
#else
    return ::isatty(fd);
#endif
}

int terminalColumns(Stream stream)
{
#ifdef TIOCGWINSZ
    struct winsize size = {};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#else
    Q_UNUSED(stream);
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    // A zero, negative or non-numeric COLUMNS gives 80.
    return ok && columns > 0 ? columns : 80;
}

} // namespace zudezir::cli
