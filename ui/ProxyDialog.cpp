#include "ProxyDialog.h"

#include "foundation/TBxCtrl.h"
#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"

#include "platform/UserMessage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

// Removes leading and trailing characters with the codes 0 to 32.
QString trimControls(const QString& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && s.at(from).unicode() <= 32)
        ++from;
    while (to > from && s.at(to - 1).unicode() <= 32)
        --to;
    return s.mid(from, to - from);
}

// The message box once the foundation is initialised; until then (tools, early start-up)
// wherever user messages go.
void showMessage(const QString& text)
{
    if (BxMsgBox)
        BxMsgBox->ShowMessageBox(text);
    else
        UserMessage::show(text);
}

}  // namespace

TDlgProxy::TDlgProxy(QWidget* owner, TBxUserProfile& userProfile) : QDialog(owner), userProfile_(userProfile)
{
    setObjectName(QStringLiteral("DlgProxy"));
    setWindowTitle(tr("プロキシ サーバーの設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Tahoma 8 pt as laid out at 96 dpi, not scaled for the screen: 11 pixels, so that
    // the texts fit the fixed pixel layout whatever the screen's resolution.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(357, 210);

    Label1 = new QLabel(tr("独自にプロキシ サーバーの情報を設定される場合は、下の項目を\n設定してください。"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 16);
    Label1->adjustSize();  // sized by its text, like the other labels

    ProxyGroup = new TBxGroupBox(this);
    ProxyGroup->setObjectName(QStringLiteral("ProxyGroup"));
    ProxyGroup->setGeometry(16, 60, 321, 89);
    ProxyGroup->BeginLoading();

    Label2 = new QLabel(tr("アドレス:"), ProxyGroup);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(16, 40);
    Label2->adjustSize();
    ProxyServer = new QLineEdit(ProxyGroup);
    ProxyServer->setObjectName(QStringLiteral("ProxyServer"));
    ProxyServer->setGeometry(72, 37, 121, 21);
    Label3 = new QLabel(tr("ポート:"), ProxyGroup);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->move(224, 40);
    Label3->adjustSize();
    ProxyPort = new TBxEdit(ProxyGroup);
    ProxyPort->setObjectName(QStringLiteral("ProxyPort"));
    ProxyPort->setGeometry(262, 37, 41, 21);
    ProxyPort->SetAlignment(taLeftJustify);
    ProxyPort->SetCharType(ctNumber);
    // Each field is named by its label for assistive technology.
    Label2->setBuddy(ProxyServer);
    Label3->setBuddy(ProxyPort);

    // The check box lies on the group's top edge and serves as its caption, so it is a
    // sibling of the group drawn above it, not a child that the group would disable.
    ProxyEnable = new QCheckBox(tr("独自にプロキシサーバーの設定を行う"), this);
    ProxyEnable->setObjectName(QStringLiteral("ProxyEnable"));
    ProxyEnable->setGeometry(21, 58, 204, 17);
    ProxyEnable->setAutoFillBackground(true);
    ProxyEnable->raise();
    ProxyGroup->setAccessibleName(ProxyEnable->text());  // the check box is its caption

    btnRegist = new QPushButton(QStringLiteral("OK"), this);
    btnRegist->setObjectName(QStringLiteral("btnRegist"));
    btnRegist->setGeometry(164, 164, 81, 25);
    btnRegist->setDefault(true);
    btnRegist->setAutoDefault(true);
    btnCancel = new QPushButton(tr("キャンセル"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(262, 164, 75, 25);
    btnCancel->setAutoDefault(false);

    // The group is disabled in its description; the state takes effect once its
    // children exist.
    ProxyGroup->SetEnabled(false);
    ProxyGroup->Loaded();

    setTabOrder(ProxyEnable, ProxyServer);
    setTabOrder(ProxyServer, ProxyPort);
    setTabOrder(ProxyPort, btnRegist);
    setTabOrder(btnRegist, btnCancel);

    connect(ProxyEnable, &QCheckBox::toggled, this, [this] { ProxyEnableClick(); });
    connect(btnRegist, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
    ProxyEnable->setFocus();
}

void TDlgProxy::FormCreate()
{
    TBxRegistry* settings = userProfile_.SettingsRegistry();
    ProxyEnable->setChecked(settings->ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false));
    ProxyServer->setText(settings->ReadStringOrDefault(QStringLiteral("ProxyServer"), QString()));
    ProxyPort->setText(settings->ReadStringOrDefault(QStringLiteral("ProxyPort"), QString()));
    ProxyEnableClick();
}

void TDlgProxy::ProxyEnableClick()
{
    // The edits keep their text while disabled.
    ProxyGroup->SetEnabled(ProxyEnable->isChecked());
}

bool TDlgProxy::FormCloseQuery()
{
    const QString address = trimControls(ProxyServer->text());
    ProxyServer->setText(address);
    const QString port = ProxyPort->text();
    if (!address.isEmpty() && port.isEmpty()) {
        showMessage(tr("ポートを入力してください。"));
        if (ProxyPort->isEnabled())
            ProxyPort->setFocus();
        return false;
    }
    if (address.isEmpty() && !port.isEmpty()) {
        showMessage(tr("アドレスを入力してください。"));
        if (ProxyServer->isEnabled())
            ProxyServer->setFocus();
        return false;
    }
    return true;
}

void TDlgProxy::FormClose(int result)
{
    if (result != QDialog::Accepted)
        return;
    TBxRegistry* settings = userProfile_.SettingsRegistry();
    settings->WriteBool(QStringLiteral("ProxyEnable"), ProxyEnable->isChecked());
    settings->WriteString(QStringLiteral("ProxyServer"), ProxyServer->text());
    settings->WriteString(QStringLiteral("ProxyPort"), ProxyPort->text());
}

void TDlgProxy::done(int result)
{
    // Every way of closing comes here: OK, キャンセル, Esc and the close box.
    if (!FormCloseQuery())
        return;
    try {
        FormClose(result);
    } catch (const Exception& e) {
        // An exception must not cross the event loop. The dialog stays open with what
        // the user typed, so that nothing is lost; the message says why.
        showMessage(e.message());
        return;
    }
    QDialog::done(result);
}

void TDlgProxy::Abandon()
{
    QDialog::done(QDialog::Rejected);
}

void TDlgProxy::showEvent(QShowEvent* event)
{
    if (!centred_) {
        centred_ = true;
        if (QWidget* owner = parentWidget()) {
            const QRect o = owner->window()->frameGeometry();
            const QSize me = frameGeometry().size();
            QPoint at(o.x() + (o.width() - me.width()) / 2, o.y() + (o.height() - me.height()) / 2);
            // Centred on a window near a screen edge, it would open partly off the screen.
            if (const QScreen* screen = owner->window()->screen()) {
                const QRect area = screen->availableGeometry();
                at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - me.width())));
                at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - me.height())));
            }
            move(at);
        }
    }
    QDialog::showEvent(event);
}
