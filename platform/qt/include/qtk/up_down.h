// The arrows of a number typed in a line edit: a pair of small buttons
// beside the edit that step its value within a range. The edit keeps any
// text, so that a value out of range reaches the dialog's own check.
#pragma once
#include <QWidget>

class QLineEdit;

namespace qtk {

class UpDownArrows : public QWidget {
public:
    // The buttons are named "upButton" and "downButton".
    UpDownArrows(QLineEdit* buddy, int low, int high, QWidget* parent = nullptr);

    // Adds `step` to the edit's number (a text that is not one counts as 0)
    // and keeps the result within the range.
    void Step(int step);

private:
    QLineEdit* buddy_;
    int low_;
    int high_;
};

}  // namespace qtk
