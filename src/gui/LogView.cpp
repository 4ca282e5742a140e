/*
 * LastLines reads only the tail of the log file and returns its last lines as text. LogView shows
 * them in a read-only, unwrapped, fixed-width editor, and Reload refreshes that text from path_
 * and scrolls to the bottom.
 */
#include "gui/LogView.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace gui {

namespace {

// Enough for far more lines than are shown, however long the server texts in them.
constexpr qint64 kTailBytes = 256 * 1024;

}  // namespace

QStringList LastLines(const std::string& path, int count)
{
    QFile file(QString::fromStdString(path));
    // An unreadable file gives no lines, which Reload shows the same way as an empty log.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files shorter than kTailBytes are read from their start, and longer ones from kTailBytes
    // before their end.
    const qint64 start = std::max<qint64>(0, file.size() - kTailBytes);
    file.seek(start);
    QList<QByteArray> lines = file.readAll().split('\n');
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst();  // begins in the middle of a line
    // A file ending in '\n' splits into a final empty piece: "a\nb\n" gives "a", "b", "" and then
    // just "a", "b".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();  // after the last line end
    QStringList result;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        result.append(QString::fromUtf8(line));
    }
    return result;
}

LogView::LogView(std::string path, QWidget* mainWindow) : QDialog(mainWindow), path_(std::move(path))
{
    setWindowTitle(QString::fromUtf8("Napló"));
    medLog = new QPlainTextEdit(this);
    medLog->setReadOnly(true);
    medLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    medLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(medLog->font());
    // Sized for about 90 average characters by 16 lines of the fixed font.
    medLog->setMinimumSize(metrics.averageCharWidth() * 90, metrics.lineSpacing() * 16);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8("&Bezárás"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(medLog);
    column->addWidget(buttons);
}

void LogView::Reload()
{
    const QStringList lines = LastLines(path_, kLines);
    medLog->setPlainText(lines.isEmpty() ? QString::fromUtf8("A napló üres.") : lines.join(QLatin1Char('\n')));
    // Scrolls to the end so the newest lines are in view.
    medLog->verticalScrollBar()->setValue(medLog->verticalScrollBar()->maximum());
}

}  // namespace gui
