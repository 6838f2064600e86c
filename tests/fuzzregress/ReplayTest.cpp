// Replays the fuzz inputs kept in the source tree: each file under
// fuzz/regressions/<target>/ (an input that once broke the code) and
// fuzz/corpus/<target>/ (the seeds) goes through the target's check, which
// must find nothing. One test case per file, named after target and file.
#include "FuzzEntries.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Check = std::function<QString(const std::uint8_t *, std::size_t)>;

struct Input
{
    QString target;
    QString kind; // "regressions" or "corpus"
    QString path;
};

Check checkFor(const QString &target)
{
    using namespace zudezir::fuzz;
    if (target == QLatin1String("firmware")) return checkFirmware;
    if (target == QLatin1String("settings")) return checkSettings;
    if (target == QLatin1String("detect")) return checkDetect;
    if (target == QLatin1String("reflash")) return checkReflash;
    return {};
}

std::vector<Input> inputs()
{
    std::vector<Input> all;
    const QDir root(QStringLiteral(ZUDEZIR_FUZZ_DIR));
    for (const char *kind : {"regressions", "corpus"}) {
        const QDir kindDir(root.filePath(kind));
        for (const QString &target :
             kindDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir dir(kindDir.filePath(target));
            for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
                all.push_back({target, kind, dir.filePath(file)});
        }
    }
    return all;
}

// Shown by the test runner instead of the bytes of the structure.
void PrintTo(const Input &input, std::ostream *os)
{
    *os << qPrintable(input.path);
}

class Replay : public ::testing::TestWithParam<Input>
{
};

TEST_P(Replay, FindsNothing)
{
    const Input &input = GetParam();
    const Check check = checkFor(input.target);
    ASSERT_TRUE(check) << "no check for target " << qPrintable(input.target);
    QFile file(input.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(input.path);
    const QByteArray bytes = file.readAll();
    const QString finding =
        check(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    EXPECT_TRUE(finding.isEmpty()) << qPrintable(input.path) << ": " << qPrintable(finding);
}

std::string caseName(const ::testing::TestParamInfo<Input> &info)
{
    QString name = info.param.target + QLatin1Char('_') + info.param.kind + QLatin1Char('_') +
                   QFileInfo(info.param.path).fileName();
    for (QChar &c : name)
        if (!c.isLetterOrNumber() || c.unicode() > 127) c = QLatin1Char('_');
    return name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(inputs()), caseName);

} // namespace
