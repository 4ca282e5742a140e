#pragma once

#include <QLabel>
#include <QString>

namespace gui {

// The status line of the main window: the last error a worker reported. It
// takes the width it is given; a text longer than that is cut with "…", and
// the whole text, after the time it came, is its tip. A click on it asks for
// the log (Clicked).
class StatusLine final : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    // stamp: when it happened, as the log writes it.
    void SetMessage(const QString& text, const QString& stamp);
    const QString& Message() const { return message_; }

    // Wide enough for the errors a cycle usually reports, whatever the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Elide();

    QString message_;
};

}  // namespace gui
