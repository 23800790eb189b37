// The main window's text: the store's lines in the fixed-pitch font, scrolled
// so that the line being written stays in sight.
#pragma once
#include <QAbstractScrollArea>

#include "tftp/desk/activity_log.h"

namespace tftp::desk {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(const LogDocument& document, QWidget* parent = nullptr);
    // 80 average character widths by 24 line heights of the font.
    QSize sizeHint() const override;
    // The store changed: scroll range, keep the current line visible, repaint.
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int LineHeight() const;
    const LogDocument& doc_;
    uint64_t shown_ = ~uint64_t{0};
};

}  // namespace tftp::desk
