// SPDX-License-Identifier: MIT
#include "IniFiles.h"

#include "IniFile.h"

#include <QCoreApplication>

int IniWriteString(const QString& fileName, const QString& section, const QString& key, const QString& value) {
    // Goes through IniWriteValues with a single value and no error text, so the caller sees -1
    // alike when the file cannot be written and when the value itself is refused.
    return IniWriteValues(fileName, {{section, key, value}});
}

int IniWriteValues(const QString& fileName, const QList<TIniValue>& values, QString* error) {
    try {
        TIniFile ini(fileName);
        // A file that exists but cannot be read must not be replaced by one holding only these keys.
        if (ini.Load() == TIniFile::TLoadResult::Unreadable) {
            if (error != nullptr)
                *error = ini.ErrorString();
            return -1;
        }
        // Counts the values SetValue accepted; a refused value is skipped while the others are
        // still applied, so the result can be partial.
        int set = 0;
        for (const TIniValue& v : values)
            set += ini.SetValue(v.Section, v.Key, v.Value) ? 1 : 0;
        const bool allSet = set == values.size();
        // Saves only when at least one value was accepted, so a call whose values are all refused
        // leaves the file untouched; a failed save is reported ahead of any refusal.
        if (set > 0 && !ini.Save()) {
            if (error != nullptr)
                *error = ini.ErrorString();
            return -1;
        }
        // Reached after a successful save. Example: three values with one refused writes the other
        // two, then still returns -1 with the refusal text.
        if (!allSet) {
            if (error != nullptr)
                *error = QCoreApplication::translate("IniFiles", "改行などを含む値は書けません");
            return -1;
        }
        return 0;
    } catch (...) {
        if (error != nullptr)
            *error = QCoreApplication::translate("IniFiles", "書き込み中にエラーが発生しました");
        return -1;
    }
}

QString IniReadProblem(const QString& fileName) {
    try {
        TIniFile ini(fileName);
        // Only an Unreadable load yields a reason; a missing file, like a readable one, gives an
        // empty string.
        return ini.Load() == TIniFile::TLoadResult::Unreadable ? ini.ErrorString() : QString();
    } catch (...) {
        return QCoreApplication::translate("IniFiles", "読み込み中にエラーが発生しました");
    }
}

QString IniReadFailedLine(const QString& fileName, const QString& reason) {
    return QCoreApplication::translate("IniFiles", "設定ファイル %1 を読み込めません（%2）。既定値を使います")
        .arg(fileName, reason);
}

QString IniSaveFailedLine(const QString& fileName, const QString& reason) {
    return QCoreApplication::translate("IniFiles", "設定ファイル %1 を保存できません（%2）").arg(fileName, reason);
}

QString IniReadString(const QString& fileName, const QString& section, const QString& key,
                      const QString& defaultValue) {
    try {
        TIniFile ini(fileName);
        // An unreadable file reads like a missing one.
        if (ini.Load() != TIniFile::TLoadResult::Loaded)
            return defaultValue;
        return ini.Value(section, key).value_or(defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

int IniWriteInteger(const QString& fileName, const QString& section, const QString& key, int value) {
    return IniWriteString(fileName, section, key, QString::number(value));
}

int IniReadInteger(const QString& fileName, const QString& section, const QString& key, int defaultValue) {
    try {
        TIniFile ini(fileName);
        if (ini.Load() != TIniFile::TLoadResult::Loaded)
            return defaultValue;
        const std::optional<QString> text = ini.Value(section, key);
        if (!text)
            return defaultValue;
        // Text that ParseIniInteger rejects falls back to the default, as a missing key or file
        // does.
        return ParseIniInteger(*text).value_or(defaultValue);
    } catch (...) {
        // Unlike the other reads, a thrown exception gives -1 here rather than defaultValue.
        return -1;
    }
}
