// SPDX-License-Identifier: MIT
#pragma once

// The board's reports as the tests handle them: in QByteArrays.

#include "QzProtocol.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

inline QByteArray AsBytes(const std::vector<uint8_t>& report) {
    return QByteArray(reinterpret_cast<const char*>(report.data()), qsizetype(report.size()));
}

// The J1 byte of a report written to a board, when it is a port write.
inline std::optional<uint8_t> PortWriteJ1(const QByteArray& report) {
    return QzProtocol::DecodePortWrite(reinterpret_cast<const uint8_t*>(report.constData()), size_t(report.size()));
}
