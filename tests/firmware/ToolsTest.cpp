// The firmware writer tool and the verify and info commands, as run from a
// terminal.
#include "FirmwareFixtures.h"
#include "MkfwProcess.h"

#include "verify_info.h"

#include <cstdio>

using namespace zudezir::firmware;

namespace {

using fixtures::mkfw;
using fixtures::Outcome;

// Reads back everything written to the stream and then closes it, so each stream can be read only
// once. The flush pushes buffered output to the file before rewind returns to the start. fread
// then takes up to 4096 bytes at a time until it returns 0.
QByteArray contents(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(stream);
    return bytes;
}

// Runs a command function with its output going to temporary files.
template <typename Command> Outcome command(Command run, const QStringList &args)
{
    // std::tmpfile gives anonymous files that are removed when closed, and contents closes both of
    // them.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    Outcome result;
    // The command writes to the two streams and returns its exit code. Only after it returns are
    // they read back, standard output first.
    result.exitCode = run(args, out, err);
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

// Wraps runVerify so its exit code and both outputs come back in the same Outcome shape the mkfw
// process runs give.
Outcome verify(const QStringList &args)
{
    return command(
        [](const QStringList &a, std::FILE *o, std::FILE *e) { return runVerify(a, o, e); }, args);
}

Outcome info(const QStringList &args)
{
    return command(
        [](const QStringList &a, std::FILE *o, std::FILE *e) { return runInfo(a, o, e); }, args);
}

} // namespace

// The same seed must give the same bytes and another seed different bytes; 6000 records of 13
// bytes each make 78000 bytes.
TEST(Mkfw, RandomPayloadIsValidAndRepeatable)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.p32");
    const QString b = dir.filePath("b.p32");
    const QString c = dir.filePath("c.p32");
    ASSERT_EQ(mkfw({"-o", a, "--random", "6000", "--seed", "7"}).exitCode, 0);
    ASSERT_EQ(mkfw({"-o", b, "--random", "6000", "--seed", "7"}).exitCode, 0);
    ASSERT_EQ(mkfw({"-o", c, "--random", "6000", "--seed", "8"}).exitCode, 0);
    EXPECT_EQ(QFileInfo(a).size(), 6000 * 13);
    EXPECT_EQ(verifyFirmwareFile(a).recordCount, 6000);
    EXPECT_EQ(fixtures::readFile(a), fixtures::readFile(b));
    EXPECT_NE(fixtures::readFile(a), fixtures::readFile(c));
    EXPECT_TRUE(CheckFirmwareFile(c));
}

TEST(Mkfw, PayloadFileGivesTheReferenceRecords)
{
    QTemporaryDir dir;
    // 25 payload bytes are two full 11-byte records plus 3 bytes, so the third record is padded by
    // the writer.
    const QByteArray payload = fixtures::payloadBytes(3).left(25); // last record part-filled
    const QString in = fixtures::writeFile(dir, "payload.bin", payload);
    const QString out = dir.filePath("p.p32");
    ASSERT_EQ(mkfw({"-o", out, "--payload", in}).exitCode, 0);
    EXPECT_EQ(fixtures::readFile(out), fixtures::referenceRecords(payload));

    // Four records filled with 255 match 44 payload bytes of 0xFF, that is 4 × 11.
    ASSERT_EQ(mkfw({"-o", out, "--records", "4", "--fill", "255"}).exitCode, 0);
    EXPECT_EQ(fixtures::readFile(out), fixtures::referenceRecords(QByteArray(44, char(255))));
}

TEST(Mkfw, FirHeaderTrailingBytesAndDamage)
{
    QTemporaryDir dir;
    const QString fir = dir.filePath("f.fir");
    ASSERT_EQ(mkfw({"-o", fir, "--records", "50", "--name", "Zizuz X1", "--revision", "2.07",
                    "--date", "12/03/2004", "--compat", "X1, X2", "--comments", "Beta", "--item10",
                    "last", "--trailing", "12"})
                  .exitCode,
              0);
    // The compatibility line is quoted because its value holds a comma. --item10 replaces the
    // tenth line, which leaves only four Reserved lines.
    const QByteArray header = "Firmware Name:Zizuz X1\r\nFirmware Revision:2.07\r\n"
                              "Release date:12/03/2004\r\n\"Firmware compatibility:X1, X2\"\r\n"
                              "Comments:Beta\r\nReserved\r\nReserved\r\nReserved\r\nReserved\r\n"
                              "last\r\n";
    const QByteArray bytes = fixtures::readFile(fir);
    EXPECT_TRUE(bytes.startsWith(header));
    // Header plus 50 records of 13 bytes plus the 12 trailing bytes. The trailing bytes make no
    // record, since the count read back below stays 50.
    EXPECT_EQ(bytes.size(), header.size() + 50 * 13 + 12);
    const FirmwareHeader read = readFirmwareHeader(fir);
    EXPECT_EQ(read.recordsOffset, header.size());
    // Item 3 is the compatibility field, read back without its quotes.
    EXPECT_EQ(read.fieldValue(3), "X1, X2");
    EXPECT_EQ(verifyFirmwareFile(fir).recordCount, 50);

    // Damaging byte 0, 7 or 12, which are the first, a middle and the last byte of record 31, must
    // each make record 31 the first to fail.
    for (const char *byte : {"0", "7", "12"}) {
        ASSERT_EQ(
            mkfw({"-o", fir, "--random", "50", "--corrupt-record", "31", "--corrupt-byte", byte})
                .exitCode,
            0);
        EXPECT_EQ(verifyFirmwareFile(fir).failingRecord, 31) << byte;
    }
}

TEST(Mkfw, UsageErrors)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("x.p32");
    // Each list fails for the reason in its comment. Several of them name out as the output, and
    // none may leave a file there.
    const QStringList bad[] = {
        {"--random", "3"},                                                // no output
        {"-o", out},                                                      // no payload
        {"-o", out, "--random", "3", "--records", "3"},                   // two payloads
        {"-o", out, "--random", "3", "--corrupt-record", "3"},            // no such record
        {"-o", out, "--random", "-1"},                                    // bad count
        {"-o", dir.filePath("x.fir"), "--random", "1", "--name", "a\"b"}, // quote in header
    };
    for (const QStringList &args : bad) {
        const Outcome run = mkfw(args);
        EXPECT_NE(run.exitCode, 0) << qPrintable(args.join(' '));
        EXPECT_FALSE(run.err.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(out));

    const Outcome help = mkfw({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *option : {"--payload", "--random", "--seed", "--records", "--trailing",
                               "--corrupt-record", "--name", "--comments"})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

TEST(Cli, Verify)
{
    QTemporaryDir dir;
    const QString good = fixtures::writeFile(dir, "g.p32", fixtures::validRecords(9) + "xy");
    QByteArray damaged = fixtures::validRecords(9);
    // Flips the lowest bit of byte 54, which is byte 2 of record 4, so the verifier names record 4
    // counting from 0. The good file carries two stray bytes, "xy", and still counts 9 records.
    damaged[4 * 13 + 2] = char(damaged[4 * 13 + 2] ^ 1);
    const QString bad = fixtures::writeFile(dir, "b.p32", damaged);

    const Outcome ok = verify({good});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, "OK: 9 records\n");

    const Outcome failed = verify({bad});
    // Exit code 3 is shared by a failed check and an unreadable file. They differ in the stream
    // used: the verdict goes to standard output, the error to standard error.
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.out, "FAILED: record 4 fails its checksum (records count from 0)\n");

    // A file that cannot be read at all is an error, named, on standard
    // error; not a verdict on its content.
    const Outcome missing = verify({dir.filePath("none.p32")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.startsWith("zudezir-cli verify: " + dir.filePath("none.p32").toUtf8() +
                                       ": cannot open: "))
        << missing.err.constData();

    const Outcome folder = verify({dir.path()});
    EXPECT_EQ(folder.exitCode, 3);
    EXPECT_TRUE(folder.out.isEmpty());
    EXPECT_EQ(folder.err, "zudezir-cli verify: " + dir.path().toUtf8() + ": not a regular file\n");

    // No path, two paths or an unknown option are usage errors. They give exit code 1 and write
    // only to standard error.
    for (const QStringList &args : {QStringList{}, QStringList{good, bad}, QStringList{"--x"}}) {
        const Outcome usage = verify(args);
        EXPECT_EQ(usage.exitCode, 1);
        EXPECT_TRUE(usage.out.isEmpty());
        EXPECT_TRUE(usage.err.contains("Usage"));
    }
}

TEST(Cli, Info)
{
    QTemporaryDir dir;
    const QString fir = fixtures::writeFile(dir, "f.fir", fixtures::standardHeader());
    const Outcome fields = info({fir});
    EXPECT_EQ(fields.exitCode, 0);
    // Each header field is printed as "name: value" with a space after the colon. The five lines
    // follow the field order of the header.
    EXPECT_EQ(fields.out, "Firmware Name: Zizuz X1\n"
                          "Firmware Revision: 2.07\n"
                          "Release date: 12/03/2004\n"
                          "Firmware compatibility: X1 and X1 Plus\n"
                          "Comments: Faster cutter\n");

    const QString p32 = fixtures::writeFile(dir, "f.p32", fixtures::validRecords(1));
    const Outcome none = info({p32});
    EXPECT_EQ(none.exitCode, 0);
    // A file without a header is not an error: it prints "Not available!" and exits 0.
    EXPECT_EQ(none.out, "Not available!\n");

    const Outcome missing = info({dir.filePath("none.fir")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.err.contains("cannot open"));
    // No arguments is a usage error, exit code 1, as with verify.
    EXPECT_EQ(info({}).exitCode, 1);
}
