#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: the product's name and version. The controller shows it
// modally from the menu, in its dialog state.
class TfrmAbout final : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* mainWindow);

    QLabel* labAppName;
    QLabel* labVersion;
    QLabel* labCopyR;
    QPushButton* bibClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Fills the texts and gives the close button the focus, each time the box opens.
    void FormActivate();
};
