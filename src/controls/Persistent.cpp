// SPDX-License-Identifier: MIT
#include "Persistent.h"

TPersistent::~TPersistent() = default;

// Taking no source class at all, this fallback always fails with the reason.
bool TPersistent::Assign(const TPersistent* Source, QString* error) {
    if (error)
        *error = AssignErrorText(Source, *this);
    return false;
}

QString AssignErrorText(const TPersistent* source, const TPersistent& target) {
    // A null source is named "nil"; the two class names fill the message's two slots.
    const QString sourceName = source ? QString::fromLatin1(source->ClassName()) : QStringLiteral("nil");
    return QString::fromUtf8("%1 を %2 に代入することはできません")
        .arg(sourceName, QString::fromLatin1(target.ClassName()));
}
