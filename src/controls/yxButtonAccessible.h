// SPDX-License-Identifier: MIT
#pragma once

// What assistive technology sees of a TyxButton: a push button named by its visible caption, pressed while an
// Alternative button is pushed, whose press action runs Click.

// Registers the button's accessibility factory with Qt, once per process. Every button calls it.
void InstallButtonAccessibility();
