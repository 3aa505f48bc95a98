// SPDX-License-Identifier: MIT
#include "HidBackend.h"

#include <system_error>

// Treats the code as an errno value, as HidConnection reports them.
QString HidErrorText(uint32_t error) {
    return QString::fromStdString(std::generic_category().message(static_cast<int>(error)));
}
