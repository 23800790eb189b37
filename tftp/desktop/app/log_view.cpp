#include "log_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

namespace tftp::desk {

namespace {

// Whether every printable ASCII character takes one column's width. Qt's
// fixedPitch() is false for some monospace families (Noto Sans Mono among
// them), so the widths themselves are compared.
bool HasEqualAdvances(const QFont& font) {
    const QFontMetrics m(font);
    const int column = m.horizontalAdvance(QLatin1Char('M'));
    if (column <= 0) return false;
    for (char c = ' '; c <= '~'; ++c)
        if (m.horizontalAdvance(QLatin1Char(c)) != column) return false;
    return true;
}

}  // namespace

QFont LogFont(const QFont& desktopFixed) {
    if (HasEqualAdvances(desktopFixed)) return desktopFixed;
    QFont font(desktopFixed);
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Noto Sans Mono"}) {
        font.setFamily(QString::fromLatin1(family));
        if (HasEqualAdvances(font)) return font;
    }
    font.setFamily(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::Monospace);
    return HasEqualAdvances(font) ? font : desktopFixed;
}

LogView::LogView(const LogDocument& document, QWidget* parent) : QAbstractScrollArea(parent), doc_(document) {
    setObjectName("logView");
    setFont(LogFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

int LogView::LineHeight() const { return fontMetrics().height(); }

QSize LogView::sizeHint() const {
    const QFontMetrics m = fontMetrics();
    const int frame = 2 * frameWidth();
    return {80 * m.horizontalAdvance(QLatin1Char('M')) + frame + verticalScrollBar()->sizeHint().width(),
            24 * m.height() + frame};
}

void LogView::Refresh() {
    if (doc_.revision() == shown_) return;
    shown_ = doc_.revision();
    const int rows = doc_.currentLine() + 1;
    const int visible = std::max(1, viewport()->height() / LineHeight());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, rows - visible));
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    // The line being written stays in sight: as the top row when it is above
    // the view, as the bottom row when it is below.
    const int current = doc_.currentLine();
    if (current < bar->value()) bar->setValue(current);
    else if (current >= bar->value() + visible) bar->setValue(current - visible + 1);
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    shown_ = ~uint64_t{0};
    Refresh();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(font());
    const int h = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    const int rows = viewport()->height() / h + 1;
    for (int i = 0; i < rows && first + i <= doc_.currentLine(); ++i)
        p.drawText(2, i * h + ascent, QString::fromStdString(doc_.line(first + i)));
}

}  // namespace tftp::desk
