// Parameterised cases show in test listings by their `name` (or `what`), not
// as a dump of their bytes. The namespace of the case types says
// `using casenames::operator<<;`, where GoogleTest's printer finds it.
#pragma once

#include <ostream>

namespace casenames {

template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(os << c.name) {
    return os << c.name;
}

template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(os << c.what) {
    return os << c.what;
}

} // namespace casenames
