// SPDX-License-Identifier: MIT
#pragma once

// Files of the build and source trees, from paths the build gives relative to the test program's own folder
// (qz_test_path): an absolute path compiled in would differ in every checkout.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef _WIN32
#include <windows.h>
#endif

// Found without a QCoreApplication, which some tests never make.
inline QString TestProgramFolder() {
#ifdef _WIN32
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return QFileInfo(QString::fromWCharArray(path, static_cast<qsizetype>(length))).absolutePath();
#else
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
#endif
}

inline QString TreePath(const char* relative) {
    return QDir::cleanPath(TestProgramFolder() + u'/' + QString::fromUtf8(relative));
}
