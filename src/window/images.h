// SPDX-License-Identifier: MIT
#pragma once

// The pictures of the form, sharp at the screen's device pixel ratio.
#include <QIcon>
#include <QPixmap>

QPixmap splashPixmap(qreal devicePixelRatio);
// `name` is one of "open", "program", "freerun": 32x32 logical pixels.
QIcon buttonIcon(const QString &name, qreal devicePixelRatio);
