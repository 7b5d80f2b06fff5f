// Scoped guard of the one wrapper critical section of the process.
#pragma once

#include "windefs.h"

class C_LMUsbDeviceAgentWrapperThreadLock {
public:
    class C_CriticalSectionLock {
    public:
        C_CriticalSectionLock();
        virtual ~C_CriticalSectionLock();
        void Enter();
        void Leave();

    private:
        CRITICAL_SECTION* m_pCriticalSection;
    };

    C_LMUsbDeviceAgentWrapperThreadLock();
    virtual ~C_LMUsbDeviceAgentWrapperThreadLock();

    static C_CriticalSectionLock s_Lock;
};
