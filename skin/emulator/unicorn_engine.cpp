/*
 * Opens a 32-bit x86 Unicorn engine on construction; a failed open leaves a null handle.
 */
#include "skin/emulator/unicorn_engine.h"

namespace vardelle::skin {

UnicornEngine::UnicornEngine() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &m_engine) != UC_ERR_OK) m_engine = nullptr;
}

UnicornEngine::~UnicornEngine() {
    if (m_engine != nullptr) uc_close(m_engine);
}

}  // namespace vardelle::skin
