#pragma once
// How a service thread of ours reaches the windows: work handed to their thread, and lines
// told to the user there, each kind of trouble once until things work again.

#include <functional>
#include <optional>
#include <string>

#include "store/database.h"

namespace vardelle::store {

class ServiceVoice {
public:
    struct Hooks {
        // Hands `work` to the thread the windows run on, to run there soon; never waited
        // for. Empty: `work` runs on the service's own thread.
        std::function<void(std::function<void()>)> post;
        // Tells the user one line; called through `post`. Empty: standard error.
        std::function<void(const std::string&)> tell;
    };

    explicit ServiceVoice(Hooks hooks) : m_hooks(std::move(hooks)) {}

    void post(std::function<void()> work) const;
    void say(std::string message) const;
    // Says `message` unless trouble of this kind was the last told; the service's thread only.
    void tell_once(DatabaseError::Kind kind, std::string message);
    // Things work again: the next trouble is told, whatever its kind.
    void worked() { m_told.reset(); }

private:
    const Hooks m_hooks;
    std::optional<DatabaseError::Kind> m_told;
};

}  // namespace vardelle::store
