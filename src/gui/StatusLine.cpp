/*
 * A QLabel that keeps the full message apart from the text it displays. SetMessage stores the
 * message and sets the tip, and each resize elides the stored message again to the current width,
 * so the label never grows with its text. Its size hints come from the widest of a few usual error
 * texts, and a left-button release inside it emits Clicked.
 */
#include "gui/StatusLine.h"

#include <QMouseEvent>

#include <algorithm>

namespace gui {

namespace {

// The errors a cycle reports most often, at their widest; they are read
// whole, longer ones (a server's own reply) are cut.
const char* const kUsualErrors[] = {
    "Sikertelen POP3 kapcsolódás. A szerver nem válaszol.",
    "Sikertelen IMAP kapcsolódás. A szerver nem válaszol.",
    "A(z) 9999. levél törlése a szerveren sikertelen.",
};

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void StatusLine::SetMessage(const QString& text, const QString& stamp)
{
    message_ = text;
    // An empty message also clears the tip, so a cleared line shows no lone stamp.
    setToolTip(text.isEmpty() ? QString() : stamp + text);
    Elide();
}

QSize StatusLine::sizeHint() const
{
    int width = 0;
    for (const char* text : kUsualErrors)
        width = std::max(width, fontMetrics().horizontalAdvance(QString::fromUtf8(text)));
    const QMargins frame = contentsMargins();
    // Both margins, the frame's insets and one average character of slack go into the width, and 4
    // pixels of slack go into the height.
    return {width + 2 * margin() + frame.left() + frame.right() + fontMetrics().averageCharWidth(),
            fontMetrics().height() + 2 * margin() + frame.top() + frame.bottom() + 4};
}

QSize StatusLine::minimumSizeHint() const
{
    // A layout can never squeeze the line below the width of the usual errors.
    return sizeHint();
}

void StatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Only a release that is still over the label counts, so pressing and then dragging off
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
}

void StatusLine::Elide()
{
    // The text is elided from message_ and not from the shown text, so widening the label brings
    // back text that was cut earlier.
    setText(fontMetrics().elidedText(message_, Qt::ElideRight, contentsRect().width() - 2 * margin()));
}

}  // namespace gui
