/*
 * Turns off core dumps through the process's own kernel settings.
 */
#include "ProcessHardening.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

bool HardenProcess() {
    bool hardened = true;
#if defined(__linux__)
    hardened = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
#if !defined(_WIN32)
    const rlimit none{0, 0};
    // setrlimit stands left of && so an earlier failure cannot skip it.
    hardened = setrlimit(RLIMIT_CORE, &none) == 0 && hardened;
#endif
    return hardened;
}
