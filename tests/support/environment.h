/*
 * Saves each named variable's value, or that it is absent, when constructed; the destructor puts
 * each back through set, which unsets names that were absent.
 */
#pragma once
// Environment variables changed for a test, put back as they were when the owner goes.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vardelle::test {

class Environment {
public:
    explicit Environment(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied now, because the pointer from getenv may change when the
            // environment changes.
            m_saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            set(name, value ? value->c_str() : nullptr);
        }
    }
    static void set(const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // Names are kept as the caller's pointers, so the strings must outlive this object.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

}  // namespace vardelle::test
