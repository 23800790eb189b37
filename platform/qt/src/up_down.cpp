#include "qtk/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qtk {

UpDownArrows::UpDownArrows(QLineEdit* buddy, int low, int high, QWidget* parent)
    : QWidget(parent), buddy_(buddy), low_(low), high_(high) {
    auto* arrows = new QVBoxLayout(this);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (int step : {1, -1}) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setObjectName(step > 0 ? "upButton" : "downButton");
        arrow->setAutoRepeat(true);
        arrow->setFocusPolicy(Qt::NoFocus);  // the edit keeps the focus, as with a spin box
        arrow->setFixedSize(18, std::max(11, buddy->sizeHint().height() / 2));
        arrows->addWidget(arrow);
        connect(arrow, &QToolButton::clicked, this, [this, step] { Step(step); });
    }
}

void UpDownArrows::Step(int step) {
    // Wide enough that stepping from the largest number the edit takes cannot overflow.
    const long long now = buddy_->text().trimmed().toLongLong() + step;
    buddy_->setText(QString::number(std::clamp<long long>(now, low_, high_)));
}

}  // namespace qtk
