// Installs a backend for the length of one fuzz input.
#pragma once

#include "sys.h"

namespace fuzz {

class ScopedBackend {
public:
    explicit ScopedBackend(sys::Backend& backend) : m_previous(sys::Install(&backend)) {}
    ~ScopedBackend() { sys::Install(m_previous); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    sys::Backend* m_previous;
};

}  // namespace fuzz
