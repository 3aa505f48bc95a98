// SPDX-License-Identifier: MIT
#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// Walks the list in order of preference and lets the first entry that names a known language
// decide; for example ["fr-FR", "en-US", "ja"] skips "fr" and returns English at "en", never
// reaching "ja".
TLanguage ChooseLanguage(const QStringList& uiLanguages) {
    for (const QString& entry : uiLanguages) {
        // "ja", "ja-JP", "ja_JP": only the language part counts.
        const QString language = entry.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (language == QLatin1String("ja") || language == QLatin1String("c") || language == QLatin1String("posix"))
            return TLanguage::Japanese;
        if (language == QLatin1String("en"))
            return TLanguage::English;
    }
    // Nothing set at all is the C locale too.
    return uiLanguages.isEmpty() ? TLanguage::Japanese : TLanguage::English;
}

// Only the exact lowercase codes match: "JA" or "ja-JP" give none.
std::optional<TLanguage> ParseLanguage(const QString& name) {
    if (name == QLatin1String("ja"))
        return TLanguage::Japanese;
    if (name == QLatin1String("en"))
        return TLanguage::English;
    return std::nullopt;
}

QString LanguageCode(TLanguage language) {
    return language == TLanguage::Japanese ? QStringLiteral("ja") : QStringLiteral("en");
}

// Qt's own translation is tried for either language and, if it does not load, is deleted and
// skipped, so only the program's English file can make this return false.
bool InstallTranslations(TLanguage language, QObject* owner) {
    auto* qt = new QTranslator(owner);
    if (qt->load(QStringLiteral("qtbase_") + LanguageCode(language),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;

    // Japanese is what the texts are written in: there is nothing to load.
    if (language == TLanguage::Japanese)
        return true;
    auto* own = new QTranslator(owner);
    // Loaded from the program's resources.
    if (!own->load(QStringLiteral(":/i18n/qzremote_") + LanguageCode(language))) {
        delete own;
        return false;
    }
    QCoreApplication::installTranslator(own);
    return true;
}

// Empty unless Japanese is shown with no Japanese font family found.
QString MissingJapaneseFontLine(TLanguage language, const QStringList& japaneseFamilies) {
    if (language != TLanguage::Japanese || !japaneseFamilies.isEmpty())
        return {};
    return QCoreApplication::translate("Language", "日本語フォントがありません。fonts-noto-cjk を導入してください");
}
