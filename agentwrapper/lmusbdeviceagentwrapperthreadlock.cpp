/*
 * A process-wide critical section and a scoped guard over it. Constructing a
 * C_LMUsbDeviceAgentWrapperThreadLock enters the single static s_Lock, and destroying the guard
 * leaves it, so a guard declared at the top of a block holds the lock until the block ends. If
 * allocating the CRITICAL_SECTION fails, the pointer stays null and Enter and Leave do nothing, so
 * guards still run but exclude nothing.
 */
#include "lmusbdeviceagentwrapperthreadlock.h"

#include <new>

#include "sys.h"

// Built during static initialization, before any wrapper exists.
C_LMUsbDeviceAgentWrapperThreadLock::C_CriticalSectionLock C_LMUsbDeviceAgentWrapperThreadLock::s_Lock;

C_LMUsbDeviceAgentWrapperThreadLock::C_CriticalSectionLock::C_CriticalSectionLock()
    : m_pCriticalSection(new (std::nothrow) CRITICAL_SECTION)
{
    if (m_pCriticalSection != nullptr) sys::InitializeCriticalSection(m_pCriticalSection);
}

C_LMUsbDeviceAgentWrapperThreadLock::C_CriticalSectionLock::~C_CriticalSectionLock()
{
    if (m_pCriticalSection != nullptr) {
        sys::DeleteCriticalSection(m_pCriticalSection);
        delete m_pCriticalSection;
        m_pCriticalSection = nullptr;
    }
}

void C_LMUsbDeviceAgentWrapperThreadLock::C_CriticalSectionLock::Enter()
{
    if (m_pCriticalSection != nullptr) sys::EnterCriticalSection(m_pCriticalSection);
}

void C_LMUsbDeviceAgentWrapperThreadLock::C_CriticalSectionLock::Leave()
{
    if (m_pCriticalSection != nullptr) sys::LeaveCriticalSection(m_pCriticalSection);
}

C_LMUsbDeviceAgentWrapperThreadLock::C_LMUsbDeviceAgentWrapperThreadLock() { s_Lock.Enter(); }

C_LMUsbDeviceAgentWrapperThreadLock::~C_LMUsbDeviceAgentWrapperThreadLock() { s_Lock.Leave(); }
