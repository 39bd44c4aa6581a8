#pragma once

class QComboBox;
class QLineEdit;
class QString;

// Minimum sizes taken from texts in a widget's own styled font, so that what
// it shows is never cut whatever fonts the machine has. A widget of fixed
// width keeps it unless its text needs more.

// Every entry of the list fits the box's text field beside the arrow.
void fit_combo(QComboBox* combo);

// `widest` fits the entry's text area.
void fit_line_edit(QLineEdit* edit, const QString& widest);
