#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

// The five message types: each but the custom one adds a caption suffix and a stock icon.
enum TBxMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The twelve button kinds, in their fixed order. A button set is a 16-bit set with bit n
// standing for kind n (OK alone is 0x0004, OK with Help 0x0404).
enum TBxMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using TBxMsgDlgButtons = std::uint16_t;
constexpr TBxMsgDlgButtons BxButtonBit(TBxMsgDlgBtn kind)
{
    return TBxMsgDlgButtons(1u << kind);
}
constexpr int BxButtonKindCount = 12;

// What a modal box returns: the result number of the button that closed it.
enum TBxModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

// Name, caption and result of a button kind. Help has result 0: it does not close the box.
QString BxButtonName(TBxMsgDlgBtn kind);
QString BxButtonCaption(TBxMsgDlgBtn kind);
int BxButtonResult(TBxMsgDlgBtn kind);

// The measured caption width of a kind (caption width + 8) as cached by the first box that
// needed it, or 0 when no box has measured it yet. The cache lives until FinalizeBxTools,
// which the program calls as the process ends.
int BxCachedButtonWidth(TBxMsgDlgBtn kind);

// The application's title, which every box caption starts with: the one given to
// SetBxApplicationTitle, else the application's display name. (On X11, Qt appends an
// explicitly set display name to every window title that does not already end with it, so
// "Title - エラー" would read "Title - エラー — Title"; setting the title here instead avoids that.)
QString BxApplicationTitle();
void SetBxApplicationTitle(const QString& title);

// The box window: icon "Image", label "Message" and one push button per requested kind,
// laid out once when it is built. Ctrl+C anywhere in the box copies its text.
class TBxMessageForm : public QDialog {
    Q_OBJECT
public:
    int HelpContext = 0;
    QString HelpFile;

    QLabel* Message() const { return message_; }
    // The buttons in their creation order (table order, Cancel last).
    const QList<QPushButton*>& Buttons() const { return buttons_; }
    QPushButton* DefaultButton() const { return defaultButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    // The text that Ctrl+C puts on the clipboard: caption, message and button captions
    // between lines of 27 dashes, lines ended by CR LF.
    QString BoxText() const;

signals:
    // The Help button was clicked; the box stays open.
    void helpRequested(int helpContext);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TBxMsgBox;
    TBxMessageForm();

    QLabel* message_ = nullptr;
    QList<QPushButton*> buttons_;
    QPushButton* defaultButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// The one service through which the program shows messages to the user.
class TBxMsgBox {
public:
    // Sounds the error sound and shows a modal error box with the text and an OK button
    // (and Help beside it when helpContext is 0 or more). reserved has no effect.
    //
    // On the main thread it returns when the user has closed the box, with the box's
    // result. From any other thread the box is queued to the main thread and the call
    // returns 0 at once: the caller does not wait for the user.
    //
    // Test hook: when the environment variable LUMO_MESSAGE_LOG names a file, no box is
    // built; after the error sound the text is appended to that file in UTF-8, followed
    // by "\x1e\n", and the call returns 1 (from any thread, at once). Tests that run the
    // real programs read the messages from there.
    int ShowMessageBox(const QString& text, int reserved = 0, int helpContext = -1);

    // Builds a box, sets its help context and file, places it (left/top when 0 or more,
    // else centred over the main window or the screen), runs it modally, destroys it and
    // returns its result.
    int ShowMessageForm(const QString& text, TBxMsgDlgType type, TBxMsgDlgButtons buttons, int helpContext, int left,
                        int top, const QString& helpFile, TBxMsgDlgBtn defaultButton);

    // A new, not yet shown box without parent; the caller deletes it. Main thread only.
    TBxMessageForm* CreateMessageForm(const QString& text, TBxMsgDlgType type, TBxMsgDlgButtons buttons,
                                      TBxMsgDlgBtn defaultButton);
};

extern TBxMsgBox* BxMsgBox;

// Runs action and shows the message of an error it raises in the message box (the
// application's default handling of a failure), so that no exception crosses Qt's event
// loop, which Qt does not support.
void ShowErrorsOf(const std::function<void()>& action);

// A handler for connect() whose action may raise: its errors are shown as ShowErrorsOf shows
// them.
//   connect(button, &QPushButton::clicked, this, ShowingErrors([this] { PlayClick(); }));
template <class Action>
auto ShowingErrors(Action action)
{
    return [action = std::move(action)] { ShowErrorsOf(action); };
}

// The busy cursor. Creating the object maps the database-wait cursor to the hourglass
// image; destroying it lowers the process-wide busy count and, once no busy state is left,
// puts the default cursor back on the screen.
class TBxCursor {
public:
    TBxCursor();
    ~TBxCursor();
    TBxCursor(const TBxCursor&) = delete;
    TBxCursor& operator=(const TBxCursor&) = delete;

    // Shows the busy cursor over the whole application and raises the count; EndBusy
    // lowers it and restores the cursor when it reaches 0.
    static void BeginBusy();
    static void EndBusy();
    static int BusyCount();
    // The cursor shape used for database waits (the hourglass once the object exists).
    static Qt::CursorShape DatabaseWaitCursor();
};

extern TBxCursor* BxCursor;

// The process's short date format, "yyyy/MM/dd" after InitializeBxTools().
QString BxShortDateFormat();

// Start-up, before any window: creates BxMsgBox and BxCursor, sets the short date format
// and makes UserMessage::show reach ShowMessageBox. Shutdown, after all windows are gone:
// the reverse; the measured button widths are forgotten too.
void InitializeBxTools();
void FinalizeBxTools();
