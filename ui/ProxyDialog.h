#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TBxEdit;
class TBxGroupBox;
class TBxUserProfile;

// The proxy settings dialog: edits the own proxy settings ("ProxyEnable", "ProxyServer",
// "ProxyPort" in the user profile's settings key). It reads them when it is created and
// writes them once, when it closes with OK. Every way of closing by the user first checks
// that the address and the port are given together.
class TDlgProxy : public QDialog {
    Q_OBJECT
public:
    // Raises when the profile has not loaded yet.
    TDlgProxy(QWidget* owner, TBxUserProfile& userProfile);

    QLabel* Label1;
    QCheckBox* ProxyEnable;
    TBxGroupBox* ProxyGroup;
    QLabel* Label2;
    QLineEdit* ProxyServer;
    QLabel* Label3;
    TBxEdit* ProxyPort;
    QPushButton* btnRegist;
    QPushButton* btnCancel;

    void FormCreate();
    void ProxyEnableClick();
    // Whether the dialog may close; shows the reason when it may not.
    bool FormCloseQuery();
    // Writes the three values when the result is OK.
    void FormClose(int result);

    void done(int result) override;
    // Closes the dialog as cancelled, without the check and without saving: the process is
    // ending (a signal, a newer instance, the main window closing), and what was typed must
    // not keep it alive.
    void Abandon();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TBxUserProfile& userProfile_;
    bool centred_ = false;
};
