// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A one-line label that ends its text with "..." where it does not fit, instead of cutting it
// off mid-letter; text() stays whole.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
