// SPDX-License-Identifier: MIT
#pragma once

// How the window's console behaves beyond a plain read-only QTextEdit: it follows new lines as
// a terminal does, its caret can be moved from the keyboard so a screen reader can read it line
// by line, and errors and warnings are announced to assistive technology.
#include "words/messages.h"

#include <QString>

class QTextEdit;

namespace console {

// Names the console for assistive technology, lets the keyboard move its caret, and keeps its
// newest line in view unless the user has scrolled up to read.
void setUp(QTextEdit *console);

// Appends `line` as one paragraph; an error or a warning is also announced.
void append(QTextEdit *console, const messages::Line &line);

} // namespace console
