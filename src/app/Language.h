// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QObject;

// The languages the operator texts come in. Japanese is the language the texts are written in.
enum class TLanguage { Japanese, English };

// The language for the system's UI languages (QLocale::system().uiLanguages(), most preferred first): the
// first entry naming Japanese or English decides; "C" and "POSIX", where no language is set, mean the texts as
// written (Japanese); a list that names neither, such as French alone, gets English.
TLanguage ChooseLanguage(const QStringList& uiLanguages);

// The language a --language value names ("ja" or "en"), none for anything else.
std::optional<TLanguage> ParseLanguage(const QString& name);

// "ja" or "en".
QString LanguageCode(TLanguage language);

// Installs into the application the program's own translation for `language` and Qt's (qtbase_*.qm from Qt's
// translations folder, where installed), owned by `owner`. Returns false when the program's own translation
// could not be loaded; Qt's are optional.
bool InstallTranslations(TLanguage language, QObject* owner);

// The log line that warns of a missing Japanese font while Japanese is shown, naming the package that brings
// one; empty when English is shown or `japaneseFamilies` (font families that can write Japanese) is not empty.
QString MissingJapaneseFontLine(TLanguage language, const QStringList& japaneseFamilies);
