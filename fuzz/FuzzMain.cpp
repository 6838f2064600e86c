// The libFuzzer entry of one fuzz target; ZUDEZIR_FUZZ_ENTRY names the
// check it runs (see FuzzEntries.h). A broken rule aborts, so that libFuzzer
// keeps the input as a crash.
#include "FuzzEntries.h"

#include <cstdio>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt's warnings about files and ports the inputs break on purpose would
    // drown the fuzzer's own output.
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString finding = zudezir::fuzz::ZUDEZIR_FUZZ_ENTRY(data, size);
    if (!finding.isEmpty()) {
        std::fprintf(stderr, "FINDING: %s\n", qPrintable(finding));
        std::abort();
    }
    return 0;
}
