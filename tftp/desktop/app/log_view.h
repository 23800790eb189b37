// The main window's text: the store's lines in a font whose characters are
// all equally wide, scrolled so that the line being written stays in sight.
#pragma once
#include <QAbstractScrollArea>
#include <QFont>

#include "tftp/desk/activity_log.h"

namespace tftp::desk {

// The log's font: the desktop's fixed font when its characters all have the
// same width, else a known monospace family at its size.
QFont LogFont(const QFont& desktopFixed);

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(const LogDocument& document, QWidget* parent = nullptr);
    // 80 characters by 24 line heights of the font.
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
