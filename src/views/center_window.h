#pragma once

class QWidget;

// Centres `window` on the screen it stands on.
void center_window(QWidget* window);
