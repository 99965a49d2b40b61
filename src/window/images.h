// SPDX-License-Identifier: MIT
#pragma once

// The pictures of the form, sharp at the screen's device pixel ratio.
#include <QIcon>
#include <QPixmap>

class QPalette;

QPixmap splashPixmap(qreal devicePixelRatio);
// `name` is one of "open", "program", "freerun": 32x32 logical pixels. `dark` picks the variant
// drawn with light lines, for dark palettes. The icon's disabled mode is the same picture greyed.
QIcon buttonIcon(const QString &name, qreal devicePixelRatio, bool dark = false);
// The picture greyed and faint, as a disabled button shows it.
QPixmap disabledPixmap(const QPixmap &pixmap);
// Windows drawn light on dark, where dark icon lines would vanish.
bool isDarkPalette(const QPalette &palette);
