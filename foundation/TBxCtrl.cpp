/*
 * Implements three widgets: an edit that filters what the user enters by character type, a button
 * that fills a linked edit with a chosen path, and a group box that disables and later re-enables
 * its own children. In the edit, event() counts the user events being handled. keyPressEvent
 * filters printable keys directly, and InsertionFilter compares every user change against
 * acceptedText_, which the textChanged connection keeps current. The button's Click runs
 * OnBeforeClick, then the one browse routine that browseType_ selects, inserts the result into the
 * edit, and finally runs OnAfterClick. The group box records the children it disabled, so enabling
 * it touches only those children.
 */
#include "TBxCtrl.h"

#include "TBxTools_MsgBox.h"
#include "TbxShell.h"

#include "platform/Exception.h"

#include <QCoreApplication>

#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QValidator>

#include <algorithm>
#include <memory>

// Filters the part of a user's change that is new: the edit hands every change of its text to
// its validator, which compares it with the text before the change. What stays the same is
// left alone; the inserted part goes through the character type. Changes made while no
// event of the user's is handled come from the program and pass as they are.
class TBxEdit::InsertionFilter : public QValidator {
public:
    // The edit is the QObject parent, so the filter is deleted along with it. edit_ is kept so the
    // filter can read the edit's counter, its last accepted text and its Filtered.
    explicit InsertionFilter(TBxEdit* edit) : QValidator(edit), edit_(edit) {}

    // Finds the changed span as the part between the common prefix and the common suffix. Example:
    // before "ab", input "a8xb" with ctNumber gives prefix 1 and suffix 1, so the inserted part is
    // "8x", which filters to "8" and leaves the text "a8b". A cursor at 3 moves to 2. Every path
    // returns Acceptable because the input is rewritten instead of refused.
    State validate(QString& input, int& pos) const override
    {
        // setText and other changes made by the program run outside a counted event, so they pass
        // unfiltered.
        if (edit_->userInput_ == 0)
            return Acceptable;
        const QString& before = edit_->acceptedText_;
        qsizetype prefix = 0;
        while (prefix < input.size() && prefix < before.size() && input.at(prefix) == before.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        // The suffix is bounded by size minus prefix so that it never overlaps the prefix. After a
        // pure deletion the inserted part is empty, Filtered("") returns "", and the change
        // passes.
        while (suffix < input.size() - prefix && suffix < before.size() - prefix
               && input.at(input.size() - 1 - suffix) == before.at(before.size() - 1 - suffix))
            ++suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        const QString filtered = edit_->Filtered(inserted);
        if (filtered == inserted)
            return Acceptable;
        input = input.left(prefix) + filtered + input.right(suffix);
        // A cursor after the inserted part shifts left by the number of characters dropped. A
        // cursor inside the inserted part is clamped to the end of the filtered text.
        if (pos >= prefix + inserted.size())
            pos -= int(inserted.size() - filtered.size());
        else if (pos > prefix)
            pos = int(prefix + std::min<qsizetype>(pos - prefix, filtered.size()));
        return Acceptable;
    }

private:
    TBxEdit* edit_;
};

TBxEdit::TBxEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This runs for program changes too, so the next comparison is always against the text the
    // edit currently shows.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { acceptedText_ = text; });
}

// Resetting acceptedText_ makes the first comparison after a type change start from the current
// text, which is not filtered again.
void TBxEdit::SetCharType(TBxEditCharType value)
{
    charType_ = value;
    acceptedText_ = text();
    // ctNormal deletes whatever validator the edit has. The other types install an InsertionFilter
    // only when the edit has no validator, so repeated calls never add a second one.
    if (value == ctNormal) {
        delete validator();
        setValidator(nullptr);
    } else if (!validator()) {
        setValidator(new InsertionFilter(this));
    }
    setInputMethodHints(value == ctNumber ? Qt::ImhDigitsOnly : Qt::ImhNone);
}

// userInput_ is a counter rather than a flag, so handling that nests inside an event stays counted
// until the outermost call returns. This covers the Paste chosen from a context menu while
// ContextMenu is still being handled.
bool TBxEdit::event(QEvent* event)
{
    // The ways a user changes the text: keys (paste and undo included), an input method, a
    // drop, a middle click (the selection's paste) and the context menu's Paste.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::MouseButtonRelease:
    case QEvent::ContextMenu: {
        ++userInput_;
        const bool handled = QLineEdit::event(event);
        --userInput_;
        return handled;
    }
    default: return QLineEdit::event(event);
    }
}

// ctNumber keeps only the ASCII digits 0 to 9: "a1b2" becomes "12", and full-width digits are
// dropped. The case types use Qt's case mapping. ctNormal, like any other value, returns the text
// unchanged.
QString TBxEdit::Filtered(const QString& text) const
{
    switch (charType_) {
    case ctNumber: {
        QString digits;
        for (QChar c : text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        return digits;
    }
    case ctUpperCase: return text.toUpper();
    case ctLowerCase: return text.toLower();
    case ctNormal: break;
    }
    return text;
}

void TBxEdit::SetAlignment(TAlignment value)
{
    if (value == alignment_)
        return;
    alignment_ = value;
    // Any value other than right or centre falls back to left alignment, and vertical centring is
    // always kept.
    const Qt::Alignment h = value == taRightJustify ? Qt::AlignRight
                            : value == taCenter     ? Qt::AlignHCenter
                                                    : Qt::AlignLeft;
    setAlignment(h | Qt::AlignVCenter);
}

void TBxEdit::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Only printable typed text is filtered; editing keys, shortcuts (paste included)
    // and control characters pass untouched.
    const bool printable = !text.isEmpty() && text.at(0).isPrint()
                           && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Shift is not in the modifier mask, so shifted characters are still filtered. Ctrl+V passes
    // here unchanged and is filtered instead by InsertionFilter.
    const QString filtered = printable ? Filtered(text) : text;
    if (filtered != text) {
        // A digits-only field refuses the key whole; a case field types the converted text
        // through the key itself, which keeps the undo history.
        if (charType_ == ctNumber) {
            // Accepting the event keeps the refused key from travelling on to the parent widget.
            event->accept();
            return;
        }
        // The replacement event has the same key, modifiers, repeat flag and count, and only its
        // text is converted. With ctUpperCase, pressing "a" types "A".
        QKeyEvent replaced(event->type(), event->key(), event->modifiers(), filtered, event->isAutoRepeat(),
                           ushort(event->count()));
        QLineEdit::keyPressEvent(&replaced);
        event->setAccepted(replaced.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Only spaces are skipped, not tabs, and trailing characters of any kind fail. Examples: " -12"
// gives -12. "$FFFFFFFF" gives -1. "-$1" gives -1. "0x" fails because nothing follows the prefix.
// "0" parses as decimal 0. Empty text, blanks alone or a sign alone fail at the end-of-text check.
// On failure *value is not written.
bool StrToIntRuntime(const QString& text, int* value)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool isDigit =
            (c >= u'0' && c <= u'9') || (base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
        if (!isDigit)
            return false;
        // OR-ing with 0x20 lowercases an ASCII letter, so 'F' becomes 'f', which gives 15.
        const int digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        v = v * base + digit;
        // The value is checked after every digit, so it stays far below the qint64 range: at most
        // 0xFFFFFFFF * 16 + 15.
        if (v > 0xFFFFFFFFll)
            return false;
    }
    if (base == 10) {
        if (negative)
            v = -v;
        // This decimal range check accepts "-2147483648" and rejects "2147483648".
        if (v > INT32_MAX || v < INT32_MIN)
            return false;
        *value = int(v);
    } else {
        // Hexadecimal gives the 32-bit pattern ($FFFFFFFF is -1).
        qint32 bits = qint32(quint32(v));
        *value = negative ? -bits : bits;
    }
    return true;
}

// The translated message embeds the current text and is raised as Exception when the text does not
// convert.
int TBxEdit::IntValue() const
{
    int v = 0;
    if (!StrToIntRuntime(text(), &v))
        throw Exception(QCoreApplication::translate("TBxCtrl", "''%1'' は整数ではありません").arg(text()));
    return v;
}

TBxBrowseButton::TBxBrowseButton(QWidget* parent) : QPushButton(QStringLiteral("..."), parent)
{
    resize(14, 20);
    connect(this, &QPushButton::clicked, this, ShowingErrors([this] { Click(); }));
}

// Setting the same type again returns early, so a dialog stays assigned. Switching to bbFolder
// clears it.
void TBxBrowseButton::SetBrowseType(TBxBrowseButtonType value)
{
    if (value == browseType_)
        return;
    browseType_ = value;
    if (value == bbFolder)
        dialog_ = nullptr;
}

void TBxBrowseButton::SetDialog(QObject* dialog)
{
    // The early return needs a non-null dialog, so passing null always reaches the cast, which
    // fails, and then the throw, which leaves dialog_ unchanged.
    if (dialog == dialog_.data() && dialog)
        return;
    auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
    if (!fileDialog)
        throw Exception(QCoreApplication::translate(
            "TBxCtrl", "TOpenDialogまたはTSaveDialogかその派生オブジェクトを指定して下さい"));
    dialog_ = fileDialog;
}

TBxBrowseButton::NotifyEvent TBxBrowseButton::OnClick() const
{
    // The returned function captures this, so it must not be called after the button is destroyed.
    return [this](QObject*) { const_cast<TBxBrowseButton*>(this)->Click(); };
}

// OnBeforeClick runs before the edit check, so it can still assign an edit. Without an edit the
// method returns without calling OnAfterClick.
void TBxBrowseButton::Click()
{
    if (OnBeforeClick)
        OnBeforeClick(this);
    if (!edit_)
        return;
    bool executed = false;
    QString path;
    switch (browseType_) {
    case bbOpenDialog: executed = BrowseOpen(path); break;
    case bbSaveDialog: executed = BrowseSave(path); break;
    case bbFolder: executed = BrowseFolder(path); break;
    }
    // edit_ is a QPointer and is checked again because the edit may be destroyed while the
    // dialog's event loop runs.
    if (executed && edit_) {
        edit_->setFocus();
        // As typed text: the edit's change notifications follow.
        edit_->selectAll();
        edit_->insert(path);
    }
    if (OnAfterClick)
        OnAfterClick(this, executed);
}

// Entries are read in pairs, and a trailing unpaired entry is ignored. "Text|*.txt;*.log" becomes
// "Text (*.txt *.log)". An empty filter splits into one entry and so gives an empty list.
QStringList TBxBrowseButton::NameFiltersFromFilter(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        result << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return result;
}

// An assigned dialog_ keeps its own mode and options but is given the directory, selected file and
// name filters, and these settings stay on it afterwards. A temporary dialog is owned by the
// unique_ptr and is deleted on return. When the dialog is cancelled or returns no file, the result
// is false and path is left untouched.
bool TBxBrowseButton::browseFile(bool save, QString& path)
{
    QFileDialog* dialog = nullptr;
    std::unique_ptr<QFileDialog> temporary;
    // A save dialog can stand in for an open dialog, not the other way round.
    if (dialog_ && (!save || dialog_->acceptMode() == QFileDialog::AcceptSave)) {
        dialog = dialog_;
    } else {
        temporary = std::make_unique<QFileDialog>(window());
        temporary->setOption(QFileDialog::DontUseNativeDialog, true);
        temporary->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        temporary->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog = temporary.get();
    }
    const QString start = edit_ ? edit_->text() : QString();
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        // QFileInfo resolves a relative path in the edit against the current directory.
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(start);
    }
    // An empty Filter clears any filters set on a reused dialog.
    dialog->setNameFilters(Filter.isEmpty() ? QStringList() : NameFiltersFromFilter(Filter));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    path = dialog->selectedFiles().first();
    return true;
}

bool TBxBrowseButton::BrowseOpen(QString& path)
{
    return browseFile(false, path);
}

bool TBxBrowseButton::BrowseSave(QString& path)
{
    return browseFile(true, path);
}

bool TBxBrowseButton::BrowseFolder(QString& path)
{
    TBxBrowseFolder browser(parentWidget());
    browser.SetFolder(edit_ ? edit_->text() : QString());
    // When Browse fails, the result is false and path is left untouched.
    if (!browser.Browse(BIF_RETURNONLYFSDIRS))
        return false;
    path = browser.Folder();
    return true;
}

TBxGroupBox::TBxGroupBox(QWidget* parent) : QGroupBox(parent) {}

// Disabling records only direct children that have not been disabled on their own, so a child that
// was already disabled stays disabled when the box is enabled again. The recorded list is kept
// until the next disable replaces it.
void TBxGroupBox::SetEnabled(bool value)
{
    if (loading_) {
        pendingEnabled_ = value;
        return;
    }
    if (value == isEnabled())
        return;
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!value) {
        disabledChildren_.clear();
        for (QWidget* child : children) {
            // A child's own setting, not the one it inherits from this box.
            if (!child->testAttribute(Qt::WA_ForceDisabled)) {
                disabledChildren_.append(child);
                child->setEnabled(false);
            }
        }
    } else {
        // Entries whose widget has been destroyed are null and are skipped.
        for (const QPointer<QWidget>& child : std::as_const(disabledChildren_)) {
            if (child)
                child->setEnabled(true);
        }
    }
    setEnabled(value);
}

// pendingEnabled_ starts as true, so a box given no value during loading ends up enabled.
void TBxGroupBox::Loaded()
{
    loading_ = false;
    SetEnabled(pendingEnabled_);
}

// Children destroyed since they were recorded are left out of the list.
QList<QWidget*> TBxGroupBox::DisabledChildren() const
{
    QList<QWidget*> result;
    for (const QPointer<QWidget>& child : disabledChildren_) {
        if (child)
            result.append(child);
    }
    return result;
}
