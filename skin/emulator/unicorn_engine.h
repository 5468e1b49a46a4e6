#pragma once

// Owns one Unicorn engine for 32-bit x86 code; closing it frees its memory and hooks.

#include <unicorn/unicorn.h>

namespace vardelle::skin {

class UnicornEngine {
public:
    UnicornEngine();
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;
    ~UnicornEngine();

    uc_engine* get() const { return m_engine; }
    explicit operator bool() const { return m_engine != nullptr; }

private:
    uc_engine* m_engine = nullptr;
};

}  // namespace vardelle::skin
