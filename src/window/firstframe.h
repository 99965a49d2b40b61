// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QWidget;

// Runs `then` once, on the event loop's turn after `window` has painted its first frame. A
// window that is not shown gets it on the next turn, and one that is shown but never painted
// (started minimised, on another desktop) soon after all the same.
void afterFirstFrame(QWidget *window, std::function<void()> then);
