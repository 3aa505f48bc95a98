// SPDX-License-Identifier: MIT
#pragma once

// Base of the button's sub-objects that copy each other's values through Assign.

#include <QString>

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
    virtual ~TPersistent();

    virtual const char* ClassName() const = 0;

    // Copies the values of `Source` into this object. A source of a class this one cannot take (or none)
    // changes nothing: the result is false and `error` (when given) receives the reason.
    virtual bool Assign(const TPersistent* Source, QString* error = nullptr);
};

// "<source class or nil> を <target class> に代入することはできません"
QString AssignErrorText(const TPersistent* source, const TPersistent& target);
