#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TdmDataModule;

// The connection schedule dialog: automatic cycles on or off, and either an
// interval or a fixed time of day, daily or weekly. It edits the schedule
// fields of the controller's configuration directly; the controller shows it
// modally and writes the schedule to the settings file after it has closed,
// confirmed or cancelled.
class TfrmConnStarting final : public QDialog {
    Q_OBJECT

public:
    TfrmConnStarting(TdmDataModule& controller, QWidget* mainWindow);

    // Checks one two-digit field: its text without surrounding blanks, an
    // empty one read (and shown) as 0, must lie in minimum..maximum.
    bool CheckField(QLineEdit* edit, int maximum, int minimum);
    // Checks every field in order; at the first bad one it tells the user,
    // moves the focus there and returns false.
    bool ValidateFields();

    QCheckBox* cbxAutoConn;
    QRadioButton* rbuInterval;
    QRadioButton* rbuFixTime;
    QLineEdit* medDayInt;
    QLineEdit* medHourInt;
    QLineEdit* medMinInt;
    QLineEdit* medSecInt;
    QComboBox* cbbIteration;
    QLineEdit* medDayPoint;
    QLineEdit* medHourPoint;
    QLineEdit* medMinPoint;
    QLineEdit* medSecPoint;
    QPushButton* bibOrder;
    QPushButton* bibCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Loads the controls from the configuration, each time the dialog opens.
    void FormActivate();
    // Validates, stores into the configuration, updates the countdown, closes.
    void bibOrderClick();

    TdmDataModule& controller_;
};
