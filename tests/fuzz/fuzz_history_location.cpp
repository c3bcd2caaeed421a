// The station history's location and query texts: a PostgreSQL connection
// string as messages show it (libpq itself says what its password is: the
// shown text must carry none), --since and its bound, and the failed steps'
// column. Nothing is opened or connected.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/station_history.h"
#include "history/stores.h"

namespace {

// The password libpq takes from a connection string; empty when none or it does not parse.
std::string PasswordOf(const std::string& location) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
    PQfreemem(error);
    if (!options) return {};
    std::string password;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val) password = o->val;
    PQconninfoFree(options);
    return password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::history;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // none of these texts can hold one

    const std::string shown = ShownLocation(text);
    if (!IsPostgresLocation(text)) {
        if (shown != text) std::abort();
    } else if (!PasswordOf(text).empty()) {
        const std::string left = PasswordOf(shown);
        if (!left.empty() && left != "***") std::abort();
    }

    if (CheckSince(text).empty() && detail::SinceBound(text).size() != 19) std::abort();

    std::vector<std::string> steps;
    std::string step;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!step.empty()) steps.push_back(step);
            step.clear();
        } else {
            step.push_back(c);
        }
    }
    if (!step.empty()) steps.push_back(step);
    if (detail::SplitSteps(detail::JoinSteps(steps)) != steps) std::abort();
    return 0;
}
