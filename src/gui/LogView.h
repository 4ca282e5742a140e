#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>

class QPlainTextEdit;

namespace gui {

// The last count lines of the log file (without their line ends), oldest
// first; none when the file is missing or cannot be read. Only the end of the
// file is read, so a log of any size opens at once.
QStringList LastLines(const std::string& path, int count);

// A small read-only view of the log's last lines, opened from the status
// line; it reads the file each time it is shown and never writes it.
class LogView final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kLines = 50;

    LogView(std::string path, QWidget* mainWindow);

    // Reads the log again and shows its end.
    void Reload();

    QPlainTextEdit* medLog;

private:
    const std::string path_;
};

}  // namespace gui
