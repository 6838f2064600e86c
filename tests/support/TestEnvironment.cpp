// Linked into every test program: the update record of the programs under
// test (and of the tools they start) lands in the build tree, never in the
// home folder of whoever runs the suite.
#include <cstdlib>

namespace {

const bool s_stateHome = [] {
#ifdef _WIN32
    return _putenv_s("XDG_STATE_HOME", ZUDEZIR_TEST_STATE_DIR) == 0;
#else
    return ::setenv("XDG_STATE_HOME", ZUDEZIR_TEST_STATE_DIR, 1) == 0;
#endif
}();

} // namespace
