#include "IniFiles.h"

#include "IniFile.h"

int IniWriteString(const QString& fileName, const QString& section, const QString& key, const QString& value) {
    try {
        TIniFile ini(fileName);
        // A file that exists but cannot be read must not be replaced by one holding only this key.
        if (ini.Load() == TIniFile::TLoadResult::Unreadable)
            return -1;
        if (!ini.SetValue(section, key, value) || !ini.Save())
            return -1;
        return 0;
    } catch (...) {
        return -1;
    }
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
        return ParseIniInteger(*text).value_or(defaultValue);
    } catch (...) {
        return -1;
    }
}
