/*
 * Reports a failed debug assertion on standard error, flushing it before the process aborts.
 */
#include <cstdio>
#include <cstdlib>

#include "core/lmusbdefs.h"

void LMUsbAssertFailed(const char* pszCondition, const char* pszSource, int nLine)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", pszCondition, pszSource, nLine);
    std::fflush(stderr);
    std::abort();
}
