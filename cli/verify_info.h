// The verify and info commands of zudezir-cli.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// verify FILE: checks every record of a .p32 or .fir file. Prints "OK" with
// the number of records, or the first record that fails, or why the file
// could not be read. Returns 0 when the file passes, 3 when it does not, 1
// on a usage error.
int runVerify(const QStringList &args, std::FILE *out, std::FILE *err);
inline int runVerify(const QStringList &args)
{
    return runVerify(args, stdout, stderr);
}

// info FILE: prints the five header fields of a .fir file with their labels,
// exactly as the header holds them, or "Not available!" for any other file.
// Returns 0, 3 when the file cannot be read, 1 on a usage error.
int runInfo(const QStringList &args, std::FILE *out, std::FILE *err);
inline int runInfo(const QStringList &args)
{
    return runInfo(args, stdout, stderr);
}

namespace zudezir::cli {

// For a file whose check failed: an upper-case .FIR is read as a file
// without header, its header items taken for records. The hint says so; an
// empty text for any other file.
QString firHint(const QString &file);

} // namespace zudezir::cli
