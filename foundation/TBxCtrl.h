#pragma once

#include "widgets/Alignment.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>

enum TBxEditCharType { ctNormal = 0, ctUpperCase = 1, ctLowerCase = 2, ctNumber = 3 };

// A one-line edit with a text alignment and a filter on what the user puts in: ctNumber
// refuses every character but the digits 0 to 9; ctUpperCase and ctLowerCase convert
// letters. Typed keys are filtered as they are pressed; text that arrives otherwise (pasted,
// dropped, committed by an input method) is filtered as it is inserted, so "８ａ" from a
// Japanese input method does not reach a number field. Text set by the program, and what the
// edit held before, is taken as it is.
class TBxEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TBxEdit(QWidget* parent = nullptr);

    TAlignment Alignment() const { return alignment_; }
    virtual void SetAlignment(TAlignment value);
    TBxEditCharType CharType() const { return charType_; }
    void SetCharType(TBxEditCharType value);
    // text as the character type lets it in.
    QString Filtered(const QString& text) const;

    // The text as a 32-bit integer; raises "''<text>'' は整数ではありません" when it is none.
    virtual int IntValue() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class InsertionFilter;

    TAlignment alignment_ = taLeftJustify;
    TBxEditCharType charType_ = ctNormal;
    QString acceptedText_;  // the text as it was after the last change
    int userInput_ = 0;     // above 0 while an event of the user's is handled
};

// The runtime's integer conversion: optional leading blanks, a sign, then decimal digits
// or hexadecimal after "$" or "0x". False when the text is not such a number or does not
// fit 32 bits.
bool StrToIntRuntime(const QString& text, int* value);

enum TBxBrowseButtonType { bbOpenDialog = 0, bbSaveDialog = 1, bbFolder = 2 };

// A small "..." button that fills an edit with a path chosen in an open-file dialog, a
// save-file dialog or the folder browser.
class TBxBrowseButton : public QPushButton {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(QObject* sender)>;
    using AfterClickEvent = std::function<void(QObject* sender, bool executed)>;

    explicit TBxBrowseButton(QWidget* parent = nullptr);

    TBxBrowseButtonType BrowseType() const { return browseType_; }
    // bbFolder also forgets the dialog.
    void SetBrowseType(TBxBrowseButtonType value);
    QLineEdit* Edit() const { return edit_; }
    void SetEdit(QLineEdit* edit) { edit_ = edit; }
    QFileDialog* Dialog() const { return dialog_; }
    // Only a file dialog (open or save) is accepted; anything else, none included, raises
    // "TOpenDialogまたはTSaveDialogかその派生オブジェクトを指定して下さい" and the old
    // value stays.
    void SetDialog(QObject* dialog);
    // "description|pattern|description|pattern", as file dialogs are usually described.
    QString Filter;
    NotifyEvent OnBeforeClick;
    AfterClickEvent OnAfterClick;
    // Fixed: reading gives the button's own handling, assigning changes nothing.
    NotifyEvent OnClick() const;
    void SetOnClick(const NotifyEvent&) {}

    // The button's own click handling (what a click by mouse, keyboard or program runs).
    void Click();

    virtual bool BrowseOpen(QString& path);
    virtual bool BrowseSave(QString& path);
    virtual bool BrowseFolder(QString& path);

    // "ZIPファイル(*.zip)|*.zip" -> "ZIPファイル(*.zip) (*.zip)".
    static QStringList NameFiltersFromFilter(const QString& filter);

private:
    bool browseFile(bool save, QString& path);

    TBxBrowseButtonType browseType_ = bbOpenDialog;
    QPointer<QLineEdit> edit_;
    QPointer<QFileDialog> dialog_;
};

// A group box that, when disabled, disables its enabled child controls too and, when
// enabled again, re-enables exactly those it disabled. While it is being loaded
// (BeginLoading .. Loaded) an Enabled value is only recorded and applied at the end.
class TBxGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TBxGroupBox(QWidget* parent = nullptr);

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool value);
    void BeginLoading() { loading_ = true; }
    void Loaded();

    bool PendingEnabled() const { return pendingEnabled_; }
    QList<QWidget*> DisabledChildren() const;

private:
    bool loading_ = false;
    bool pendingEnabled_ = true;
    // The children this box disabled, held by identity so that two children with the
    // same (or no) name are never confused.
    QList<QPointer<QWidget>> disabledChildren_;
};
