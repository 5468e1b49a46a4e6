#include "store/service_voice.h"

#include <cstdio>
#include <utility>

namespace vardelle::store {

void ServiceVoice::post(std::function<void()> work) const {
    if (m_hooks.post) {
        m_hooks.post(std::move(work));
    } else {
        work();
    }
}

void ServiceVoice::say(std::string message) const {
    // The hook by value: the service may be gone by the time the windows' thread runs it.
    post([tell = m_hooks.tell, message = std::move(message)] {
        if (tell) {
            tell(message);
        } else {
            std::fprintf(stderr, "vardelle: %s\n", message.c_str());
        }
    });
}

void ServiceVoice::tell_once(DatabaseError::Kind kind, std::string message) {
    if (m_told == kind) return;
    m_told = kind;
    say(std::move(message));
}

}  // namespace vardelle::store
